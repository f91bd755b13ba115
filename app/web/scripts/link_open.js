// Isolated world, main frame: it may post to the application; it watches clicks and relays what link_open_page.js (page world, which replaces window.open) reports. Frames get neither script: their new windows are the engine's, which asks for a user gesture itself.
(function(){if(window.__tvopen||window.top!==window)return;window.__tvopen=true;
var A='data-tvrelay-open',EV='__tvrelayopen';
function post(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
function web(u){try{var p=new URL(u).protocol;return p==='http:'||p==='https:';}catch(e){return false;}}
function diag(s){try{if(!localStorage.getItem('tv_open_diag'))return;console.log('[tv-open] '+s);post({t:'tvdiag',msg:String(s)});}catch(e){}}
// A new tab needs the user's activation: a trusted press of a key, button or touch that has not opened a tab yet, and the
// engine's own activation flag where it has one (else that press within the last second). The page cannot fire trusted events.
var pressed=-1e9,spent=true;
['mousedown','keydown','touchend'].forEach(function(n){window.addEventListener(n,function(e){if(e.isTrusted){pressed=Date.now();spent=false;}},true);});
function activated(){if(spent)return false;var u=navigator.userActivation;return u&&typeof u.isActive==='boolean'?u.isActive:Date.now()-pressed<1000;}
function newtab(u){if(typeof u!=='string'||!web(u))return;if(!activated()){diag('no user gesture, no tab: '+u.slice(0,200));return;}spent=true;post({t:'newtab',url:u});}
// Popup print reports are the only other relayed kinds; each is rebuilt from fields of the right type.
function popup(m){if(!m||typeof m!=='object')return null;if(m.t==='popup-print')return {t:'popup-print'};
if(m.t!=='popup-hooked')return null;var r={t:'popup-hooked',top:typeof m.top==='boolean'?m.top:true};
if(typeof m.err==='string'&&m.err)r.err=m.err.slice(0,200);return r;}
// The page's world can forge any report, so the other kinds pass at a bounded rate: at most RELAY_RATE a second.
var RELAY_RATE=20,relayStart=0,relayCount=0;
function relayAllowed(){var now=Date.now();if(now-relayStart>=1000){relayStart=now;relayCount=0;}return relayCount++<RELAY_RATE;}
function take(m){if(!m||typeof m!=='object')return;if(m.t==='newtab')return newtab(m.url);
if(m.t==='tvdiag'){if(typeof m.msg==='string'&&relayAllowed())post({t:'tvdiag',msg:m.msg.slice(0,500)});return;}
var p=popup(m);if(p&&relayAllowed())post(p);}
function drain(el){if(!el||!el.getAttribute)return;var s=el.getAttribute(A);if(s===null)return;el.removeAttribute(A);
var q;try{q=JSON.parse(s);}catch(e){return;}if(Array.isArray(q))q.slice(0,32).forEach(take);}
function fromPage(){drain(document.documentElement);}
// Only the user's own press blurs the application's chrome; a page can fire mousedown events by the thousand.
function down(e){if(e.isTrusted)post({t:'cb'});}
function link(e){var p=e.composedPath?e.composedPath():[];for(var i=0;i<p.length;i++){var n=p[i];if(n&&n.tagName==='A'&&n.hasAttribute('href'))return n;}
var t=e.target;return t&&t.closest?t.closest('a[href]'):null;}
function click(e){if(!e.isTrusted||e.defaultPrevented||e.button!==0||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;var a=link(e);
if(!a||String(a.getAttribute('target')||'').toLowerCase()!=='_blank'||a.hasAttribute('download'))return;
var u=a.href;if(!web(u))return;e.preventDefault();diag('blank-target link '+u);newtab(u);}
// document.open drops every listener of the document; arming again is harmless since the same functions are added.
function arm(){document.addEventListener('mousedown',down,true);window.addEventListener('click',click);document.addEventListener(EV,fromPage,true);}
arm();fromPage();try{var seen=function(rs){arm();rs.forEach(function(r){if(r.type==='attributes')drain(r.target);});};
new MutationObserver(seen).observe(document,{childList:true});new MutationObserver(seen).observe(document,{attributes:true,attributeFilter:[A],subtree:true});}catch(e){}})();
