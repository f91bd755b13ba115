// Isolated world: posts the print reports of print_page.js (page world, which cannot post) and those that frames hand to the top window; sub-frames have nothing to do here.
(function(){if(window.__tvpsrelay||window.top!==window)return;window.__tvpsrelay=true;
var A='data-tvrelay-print',EV='__tvrelayprint',SRC=['call','call-other','script','browser','after','frame'];
function post(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
// A report is rebuilt from the fields it may carry, each of the right type.
function clean(m){if(!m||typeof m!=='object'||m.t!=='print'||SRC.indexOf(m.src)<0)return null;
var r={t:'print',top:typeof m.top==='boolean'?m.top:true,src:m.src};
['o','callers','via','html','base','title'].forEach(function(k){if(typeof m[k]==='string')r[k]=m[k];});
if(typeof m.dt==='number'&&isFinite(m.dt))r.dt=Math.round(m.dt);return r;}
function drain(el){if(!el||!el.getAttribute)return;var s=el.getAttribute(A);if(s===null)return;el.removeAttribute(A);
var q;try{q=JSON.parse(s);}catch(e){return;}if(Array.isArray(q))q.slice(0,32).forEach(function(m){m=clean(m);if(m)post(m);});}
function fromPage(){drain(document.documentElement);}
function fromFrame(e){var d=e.data;if(!d||typeof d!=='object'||!Object.prototype.hasOwnProperty.call(d,'__tvprint'))return;
try{if(!e.source||e.source===window||e.source.top!==window)return;}catch(x){return;}
if(e.origin!==location.origin){post({t:'print',top:true,src:'frame-dropped',callers:String(e.origin)});return;}
var m=clean(d.__tvprint);if(m)post(m);}
// document.open drops every listener of the document; arming again is harmless since the same functions are added.
function arm(){window.addEventListener('message',fromFrame);document.addEventListener(EV,fromPage,true);}
arm();fromPage();try{var seen=function(rs){arm();rs.forEach(function(r){if(r.type==='attributes')drain(r.target);});};
new MutationObserver(seen).observe(document,{childList:true});new MutationObserver(seen).observe(document,{attributes:true,attributeFilter:[A],subtree:true});}catch(e){}})();
