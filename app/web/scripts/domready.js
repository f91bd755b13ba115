(function(){function go(){try{window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'tvdomready'}));}catch(e){}}
if(document.readyState!=='loading')go();else document.addEventListener('DOMContentLoaded',go);})();
