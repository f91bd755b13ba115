(function(){if(window.__tvaudio)return;window.__tvaudio=true;var on=false,timer=null;
function post(v){try{window.chrome.webview.postMessage(JSON.stringify({t:'tvaudio',on:v}));}catch(e){}}
function audible(){var els=document.querySelectorAll('audio,video');for(var i=0;i<els.length;i++){var m=els[i];
if(!m.paused&&!m.ended&&!m.muted&&m.volume>0&&m.readyState>2)return true;}return false;}
function recount(){var now=audible();if(now!==on){on=now;post(on);}
if(on&&!timer)timer=setInterval(recount,5000);if(!on&&timer){clearInterval(timer);timer=null;}}
['playing','pause','ended','volumechange','emptied','suspend','abort'].forEach(function(n){
document.addEventListener(n,function(){setTimeout(recount,0);},true);});
window.addEventListener('pagehide',function(){if(on){on=false;post(false);}});})();
