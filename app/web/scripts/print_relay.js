// Isolated world: posts the print reports of print_page.js (page world, which cannot post). In a sub-frame a report
// becomes a frame print whose copy of the document this script reads itself, and only when the top window is of the
// frame's own origin; a document to print never comes from a report, which the page can write.
(function(){if(window.__tvpsrelay)return;window.__tvpsrelay=true;
var A='data-tvrelay-print',EV='__tvrelayprint',top=window.top===window,SRC=['call','call-other','script','browser','after'],VIA=['call','call-other','script'];
// Reports come from the page's world, which can forge them by the thousand: at most RATE a second are posted.
var RATE=8,start=0,count=0;
function post(m){var now=Date.now();if(now-start>=1000){start=now;count=0;}if(count++>=RATE)return;
try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
function origin(){try{return location.origin||'';}catch(e){return '';}}
function sameTop(){try{return typeof window.top.location.href==='string';}catch(e){return false;}}
function fromFrame(m){var via=typeof m.via==='string'?m.via:m.src;if(VIA.indexOf(via)<0)return null;
if(!sameTop())return {t:'print',top:false,src:'frame-dropped',callers:origin()};
var r={t:'print',top:false,src:'frame',via:via,o:origin(),html:'',base:'',title:''};if(typeof m.callers==='string')r.callers=m.callers;
try{r.html=document.documentElement?document.documentElement.outerHTML:'';r.base=document.baseURI||'';r.title=document.title||'';}catch(e){}
return r;}
// A report is rebuilt from the fields it may carry, each of the right type.
function clean(m){if(!m||typeof m!=='object'||m.t!=='print')return null;if(!top)return fromFrame(m);if(SRC.indexOf(m.src)<0)return null;
var r={t:'print',top:true,src:m.src};
['o','callers'].forEach(function(k){if(typeof m[k]==='string')r[k]=m[k];});
if(typeof m.dt==='number'&&isFinite(m.dt))r.dt=Math.round(m.dt);return r;}
function drain(el){if(!el||!el.getAttribute)return;var s=el.getAttribute(A);if(s===null)return;el.removeAttribute(A);
var q;try{q=JSON.parse(s);}catch(e){return;}if(Array.isArray(q))q.slice(0,32).forEach(function(m){m=clean(m);if(m)post(m);});}
function fromPage(){drain(document.documentElement);}
// document.open drops every listener of the document; arming again is harmless since the same function is added.
function arm(){document.addEventListener(EV,fromPage,true);}
arm();fromPage();try{var seen=function(rs){arm();rs.forEach(function(r){if(r.type==='attributes')drain(r.target);});};
new MutationObserver(seen).observe(document,{childList:true});new MutationObserver(seen).observe(document,{attributes:true,attributeFilter:[A],subtree:true});}catch(e){}})();
