// Isolated world: it may post to the application; it watches clicks and relays what link_open_page.js (page world, which replaces window.open) reports.
(function(){if(window.__tvopen)return;window.__tvopen=true;
var A='data-tvrelay-open',EV='__tvrelayopen',top=window.top===window;
function post(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
function up(m){try{window.top.postMessage(m,'*');}catch(e){}}
function web(u){try{var p=new URL(u).protocol;return p==='http:'||p==='https:';}catch(e){return false;}}
function diag(s){try{if(!localStorage.getItem('tv_open_diag'))return;console.log('[tv-open] '+s);if(top)post({t:'tvdiag',msg:String(s)});}catch(e){}}
function newtab(u){if(typeof u!=='string'||!web(u))return;if(top)post({t:'newtab',url:u});else up({__tvnewtab:u});}
// Popup print reports are the only relayed kinds; each is rebuilt from fields of the right type.
function popup(m){if(!m||typeof m!=='object')return null;if(m.t==='popup-print')return {t:'popup-print'};
if(m.t!=='popup-hooked')return null;var r={t:'popup-hooked',top:typeof m.top==='boolean'?m.top:true};
if(typeof m.err==='string'&&m.err)r.err=m.err.slice(0,200);return r;}
function take(m){if(!m||typeof m!=='object')return;if(m.t==='newtab')return newtab(m.url);
if(m.t==='tvdiag'){if(top&&typeof m.msg==='string')post({t:'tvdiag',msg:m.msg.slice(0,500)});return;}
var p=popup(m);if(!p)return;if(top)post(p);else up({__tvrelay:p});}
function drain(el){if(!el||!el.getAttribute)return;var s=el.getAttribute(A);if(s===null)return;el.removeAttribute(A);
var q;try{q=JSON.parse(s);}catch(e){return;}if(Array.isArray(q))q.slice(0,32).forEach(take);}
function fromPage(){drain(document.documentElement);}
// Only frames of this page hand messages up.
function fromFrame(e){var d=e.data;if(!d||typeof d!=='object')return;try{if(!e.source||e.source===window||e.source.top!==window)return;}catch(x){return;}
if(Object.prototype.hasOwnProperty.call(d,'__tvnewtab'))newtab(d.__tvnewtab);
else if(Object.prototype.hasOwnProperty.call(d,'__tvrelay')){var p=popup(d.__tvrelay);if(p)post(p);}}
function down(){post({t:'cb'});}
function link(e){var p=e.composedPath?e.composedPath():[];for(var i=0;i<p.length;i++){var n=p[i];if(n&&n.tagName==='A'&&n.hasAttribute('href'))return n;}
var t=e.target;return t&&t.closest?t.closest('a[href]'):null;}
function click(e){if(e.defaultPrevented||e.button!==0||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;var a=link(e);
if(!a||String(a.getAttribute('target')||'').toLowerCase()!=='_blank'||a.hasAttribute('download'))return;
var u=a.href;if(!web(u))return;e.preventDefault();diag('blank-target link '+u);newtab(u);}
// document.open drops every listener of the document; arming again is harmless since the same functions are added.
function arm(){if(top){document.addEventListener('mousedown',down,true);window.addEventListener('message',fromFrame);}
window.addEventListener('click',click);document.addEventListener(EV,fromPage,true);}
arm();fromPage();try{var seen=function(rs){arm();rs.forEach(function(r){if(r.type==='attributes')drain(r.target);});};
new MutationObserver(seen).observe(document,{childList:true});new MutationObserver(seen).observe(document,{attributes:true,attributeFilter:[A],subtree:true});}catch(e){}})();
