(function(){if(window.__tvaudio)return;window.__tvaudio=true;var on=false,timer=null;
function post(v){try{window.chrome.webview.postMessage(JSON.stringify({t:'tvaudio',on:v}));}catch(e){}}
function audible(){var els=document.querySelectorAll('audio,video');for(var i=0;i<els.length;i++){var m=els[i];
if(!m.paused&&!m.ended&&(!m.muted||m.hasAttribute('data-tovelin-tab-muted'))&&m.volume>0&&m.readyState>2)return true;}return false;}
function recount(){var now=audible();if(now!==on){on=now;post(on);}
if(on&&!timer)timer=setInterval(recount,5000);if(!on&&timer){clearInterval(timer);timer=null;}}
// The engine's own media events only, and one recount however many arrive at once.
var pending=false;function later(e){if(!e.isTrusted||pending)return;pending=true;setTimeout(function(){pending=false;recount();},0);}
['playing','pause','ended','volumechange','emptied','suspend','abort'].forEach(function(n){document.addEventListener(n,later,true);});
window.addEventListener('pagehide',function(){if(on){on=false;post(false);}});})();
