(function(){var last='';
function send(){try{var t=document.title||'';var k=location.origin+location.pathname+'|'+t;if(k===last)return;last=k;
window.chrome.webview.postMessage(JSON.stringify({url:location.href,title:t}));}catch(e){}}
function arm(){send();try{new MutationObserver(send).observe(document.head||document.documentElement,{subtree:true,childList:true,characterData:true});}catch(e){}}
if(document.readyState!=='loading')arm();else document.addEventListener('DOMContentLoaded',arm);
window.addEventListener('load',send);window.addEventListener('popstate',send);setInterval(send,5000);})();
