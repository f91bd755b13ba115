(function(){if(window.__tvmediarelay)return;window.__tvmediarelay=true;
['00','01','10','11'].forEach(function(k){document.addEventListener('__tvmedia'+k,function(){
try{window.chrome.webview.postMessage(JSON.stringify({t:'tvmedia',mic:k[0]==='1',cam:k[1]==='1'}));}catch(e){}},true);});})();
