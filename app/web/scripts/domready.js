// Isolated world, main frame: the document's readiness, reported once per document and only when the engine itself fired it (a page can fire its own DOMContentLoaded events).
(function(){var sent=false;
function post(){if(sent)return;sent=true;document.removeEventListener('DOMContentLoaded',ready);
try{window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'tvdomready'}));}catch(e){}}
function ready(e){if(e&&e.isTrusted)post();}
if(document.readyState!=='loading')post();else document.addEventListener('DOMContentLoaded',ready);})();
