// Isolated world: the context menu (ctx.js) is loaded into a frame on the frame's first right-click and handed that event;
// until then a frame carries only this. The inspector's keys count only when the user pressed them in the main frame.
(function(){if(window.__tvctxl)return;window.__tvctxl=true;
var post=function(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}};
document.addEventListener('contextmenu',function(e){if(!e.isTrusted||window.__tvctxOn)return;
if(typeof window.__tovelinLoad==='function')window.__tovelinLoad('ctx');if(window.__tvctxOn)window.__tvctxOn(e);},true);
document.addEventListener('keydown',function(e){if(!e.isTrusted||window.top!==window)return;
if(e.key==='F12'||((e.ctrlKey||e.metaKey)&&e.shiftKey&&(e.key==='I'||e.key==='i'))){e.preventDefault();e.stopPropagation();post({t:'ctx',action:'inspect',via:'key'});}},true);
})();
