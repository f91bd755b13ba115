(function(){if(window.__tvpick)return;window.__tvpick=true;function done(){window.__tvpick=false;}
function toast(text,colour){var t=document.createElement('div');
t.style.cssText='position:fixed;left:50%;bottom:28px;transform:translateX(-50%);z-index:2147483647;background:#23232b;color:#fff;font:13px system-ui,sans-serif;padding:8px 14px;border-radius:999px;display:flex;gap:8px;align-items:center';
if(colour){var s=document.createElement('span');s.style.cssText='width:14px;height:14px;border-radius:4px;background:'+colour;t.appendChild(s);}
t.appendChild(document.createTextNode(text));(document.body||document.documentElement).appendChild(t);setTimeout(function(){t.remove();},2200);}
function cp(text){if(window.isSecureContext&&navigator.clipboard){navigator.clipboard.writeText(text).catch(function(){});return;}
var a=document.createElement('textarea');a.value=text;a.style.cssText='position:fixed;opacity:0';document.documentElement.appendChild(a);a.select();
try{document.execCommand('copy');}catch(e){}a.remove();}
if(!window.EyeDropper){toast('Colour picker is not available on this page');done();return;}
function open(){return new EyeDropper().open().then(function(r){var hex=String(r.sRGBHex||'');cp(hex);toast(hex+' copied to clipboard',hex);done();});}
function chip(){var c=document.createElement('div');c.textContent='Click here to pick a colour - Esc cancels';
c.style.cssText='position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;background:#534ab7;color:#fff;padding:8px 14px;border-radius:999px;font:13px system-ui,sans-serif;cursor:pointer';
function key(e){if(e.isTrusted&&e.key==='Escape'){end();done();}}
function end(){c.remove();document.removeEventListener('keydown',key,true);}
c.onclick=function(e){if(!e.isTrusted)return;end();open().catch(function(){done();});};document.addEventListener('keydown',key,true);
(document.body||document.documentElement).appendChild(c);}
try{open().catch(function(e){if(e&&e.name==='NotAllowedError')chip();else done();});}catch(e){chip();}})();
