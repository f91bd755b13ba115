// Isolated world: it only reads the DOM and draws into it, and keeps its bubble away from the page's scripts; it posts nothing to the application.
(function(){if(window.__tovelinLinkStatus)return;window.__tovelinLinkStatus=true;
var h=location.hostname;
// The application's own pages show no bubble.
if((location.protocol==='tovelin-app:'&&h==='localhost')||(location.port==='1420'&&/^(localhost|127(\.\d{1,3}){3}|\[::1\])$/.test(h)))return;
var top=window.top===window,host=null,box=null,timer=null,shown=null;
function link(e){var p=e.composedPath?e.composedPath():[e.target];for(var i=0;i<p.length;i++){var n=p[i];
if(n&&(n.tagName==='A'||n.tagName==='AREA')&&n.hasAttribute('href')&&typeof n.href==='string')return n;}return null;}
function decode(u){try{return decodeURI(u);}catch(e){return u;}}
function ensure(){if(host&&host.isConnected)return;host=document.createElement('div');
host.style.cssText='all:initial;position:fixed;left:0;bottom:0;z-index:2147483647;pointer-events:none';
var root=host.attachShadow({mode:'closed'});box=document.createElement('div');
box.style.cssText='display:none;max-width:66vw;box-sizing:border-box;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font:12px system-ui,sans-serif;line-height:18px;color:#202124;background:#ececec;border:1px solid #cfcfcf;border-left:0;border-bottom:0;border-top-right-radius:6px;padding:1px 8px';
root.appendChild(box);(document.documentElement||document).appendChild(host);}
function render(u){try{if(u===null){if(box)box.style.display='none';return;}ensure();box.textContent=decode(u);box.style.display='block';}catch(e){}}
function show(u){if(timer){clearTimeout(timer);timer=null;}if(u===shown)return;shown=u;
if(top)render(u);else try{window.top.postMessage({__tovelinLinkStatus:u},'*');}catch(e){}}
function later(){if(timer)clearTimeout(timer);timer=setTimeout(function(){timer=null;show(null);},80);}
function hide(){show(null);}
document.addEventListener('mouseover',function(e){var a=link(e);if(a)show(a.href);},true);
document.addEventListener('mouseout',function(e){var a=link(e),to=e.relatedTarget;if(a&&!(to&&a.contains(to)))later();},true);
document.addEventListener('focusin',function(e){var a=link(e);if(a)show(a.href);},true);
document.addEventListener('focusout',hide,true);window.addEventListener('blur',hide);window.addEventListener('pagehide',hide);
// Frames of this page hand up what they would show.
if(top)window.addEventListener('message',function(e){var d=e.data;if(!d||typeof d!=='object'||!Object.prototype.hasOwnProperty.call(d,'__tovelinLinkStatus'))return;
try{if(!e.source||e.source===window||e.source.top!==window)return;}catch(x){return;}var u=d.__tovelinLinkStatus;
if(u===null)render(null);else if(typeof u==='string')render(u.slice(0,4096));});})();
