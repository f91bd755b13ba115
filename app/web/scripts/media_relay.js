// The page's world fires these events and can fire them at will: a repeat of the last state passes only as the
// periodic refresh, and at most RATE reports a second pass at all.
(function(){if(window.__tvmediarelay)return;window.__tvmediarelay=true;
var RATE=4,REFRESH=15000,last=null,lastAt=0,start=0,count=0;
function allowed(){var now=Date.now();if(now-start>=1000){start=now;count=0;}return count++<RATE;}
['00','01','10','11'].forEach(function(k){document.addEventListener('__tvmedia'+k,function(){var now=Date.now();
if(k===last&&now-lastAt<REFRESH)return;if(!allowed())return;last=k;lastAt=now;
try{window.chrome.webview.postMessage(JSON.stringify({t:'tvmedia',mic:k[0]==='1',cam:k[1]==='1'}));}catch(e){}},true);});})();
