(function(){if(window.__tvopen)return;window.__tvopen=true;if(window.top!==window)return;
function post(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
document.addEventListener('mousedown',function(){post({t:'cb'});},true);
document.addEventListener('click',function(e){if(!e.isTrusted||e.button!==0||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;
var a=e.target&&e.target.closest?e.target.closest('a[href]'):null;
if(!a||String(a.target).toLowerCase()!=='_blank'||a.hasAttribute('download'))return;
var u=a.href;if(!/^https?:/i.test(u))return;e.preventDefault();post({t:'newtab',url:u});},true);})();
