// Isolated world: the menu, its toasts and the note box live in a closed shadow root that only this closure holds, so the page
// can neither read nor change nor click them; their items act on trusted clicks only.
(function(){if(window.__tvctx)return;window.__tvctx=true;
var post=function(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}};
var host=null,shadow=null,menu=null;
function log(msg){post({t:'ctx',action:'log',msg:msg});}
function root(){if(host&&host.isConnected)return shadow;host=document.createElement('div');
host.style.cssText='position:fixed;left:0;top:0;width:0;height:0;z-index:2147483647';
shadow=host.attachShadow({mode:'closed'});(document.body||document.documentElement).appendChild(host);return shadow;}
function web(u){try{var p=new URL(u).protocol;return p==='http:'||p==='https:';}catch(e){return false;}}
function tvtoast(text,colour){var r=root();var t=document.createElement('div');
t.style.cssText='position:fixed;left:50%;bottom:28px;transform:translateX(-50%);background:#23232b;color:#fff;font:13px system-ui,sans-serif;padding:8px 14px;border-radius:999px;display:flex;gap:8px;align-items:center';
if(colour){var s=document.createElement('span');s.style.cssText='width:14px;height:14px;border-radius:4px;background:'+colour;t.appendChild(s);}
t.appendChild(document.createTextNode(text));r.appendChild(t);setTimeout(function(){t.remove();},2200);}
function cp(text){if(window.isSecureContext&&navigator.clipboard){navigator.clipboard.writeText(text).catch(function(){});return;}
var a=document.createElement('textarea');a.value=text;a.style.cssText='position:fixed;opacity:0';document.documentElement.appendChild(a);a.select();
try{document.execCommand('copy');}catch(e){}a.remove();}
function tvpick(){if(!window.EyeDropper){tvtoast('Colour picker is not available on this page');return;}new EyeDropper().open().then(function(r){var hex=String(r.sRGBHex||'');cp(hex);tvtoast(hex+' copied to clipboard',hex);}).catch(function(){});}
function close(reason){if(!menu)return;menu.remove();menu=null;log('menu closed '+reason);}
function paste(target,plain){if(!navigator.clipboard||!navigator.clipboard.readText){tvtoast('Paste is not available here');return;}
navigator.clipboard.readText().then(function(t){target.focus();document.execCommand('insertText',false,t);}).catch(function(){tvtoast('Clipboard access was blocked');});}
function editable(el){if(!el)return false;if(el.isContentEditable)return true;var n=(el.tagName||'').toLowerCase();
if(n==='textarea')return true;if(n!=='input')return false;var ty=(el.type||'text').toLowerCase();
return ['text','search','email','url','tel','password','number'].indexOf(ty)>=0;}
function looksHost(s){if(/\s/.test(s)||s.indexOf('..')>=0)return false;var p=s.replace(/^https?:\/\//,'').split('/')[0].split('.');
return p.length>=2&&p[0]!==''&&/^[A-Za-z]{2,24}$/.test(p[p.length-1]);}
function note(){var r=root();var bg=document.createElement('div');
bg.style.cssText='position:fixed;inset:0;background:rgba(0,0,0,.35);display:flex;align-items:center;justify-content:center';
var box=document.createElement('div');box.style.cssText='background:#fff;color:#23232b;border-radius:12px;padding:18px;width:360px;font:14px system-ui,sans-serif';
var h=document.createElement('div');h.textContent='Add note to timesheet';h.style.fontWeight='600';
var sub=document.createElement('div');sub.textContent='Adds to the entry currently being recorded.';sub.style.cssText='color:#6b6b76;margin:4px 0 10px';
var ta=document.createElement('textarea');ta.placeholder='What are you working on?';ta.style.cssText='width:100%;height:80px;box-sizing:border-box';
var row=document.createElement('div');row.style.cssText='display:flex;justify-content:flex-end;gap:8px;margin-top:10px';
var cancel=document.createElement('button');cancel.textContent='Cancel';var save=document.createElement('button');save.textContent='Save note';
function done(){bg.remove();}
function commit(){var t=ta.value.trim();if(!t){ta.focus();return;}post({t:'ctx',action:'note',text:t});
box.textContent='\u2713 Added to your timesheet';setTimeout(done,950);}
cancel.onclick=done;save.onclick=commit;bg.addEventListener('mousedown',function(e){if(e.target===bg)done();});
box.addEventListener('keydown',function(e){e.stopPropagation();if(e.key==='Escape')done();if(e.key==='Enter'&&(e.ctrlKey||e.metaKey))commit();});
box.addEventListener('keyup',function(e){e.stopPropagation();});box.addEventListener('keypress',function(e){e.stopPropagation();});
row.appendChild(cancel);row.appendChild(save);box.appendChild(h);box.appendChild(sub);box.appendChild(ta);box.appendChild(row);bg.appendChild(box);r.appendChild(bg);ta.focus();}
function hex(c){var m=String(c).match(/\d+(\.\d+)?/g)||[0,0,0];return '#'+m.slice(0,3).map(function(v){return ('0'+Math.round(+v).toString(16)).slice(-2);}).join('').toUpperCase();}
function fonts(){if(window.__tvfont)return;window.__tvfont=true;var r=root();var tip=document.createElement('div');
tip.style.cssText='position:fixed;pointer-events:none;background:#23232b;color:#fff;font:12px system-ui,sans-serif;padding:6px 8px;border-radius:6px;white-space:pre';r.appendChild(tip);
function move(e){var s=getComputedStyle(e.target);var fam=s.fontFamily.split(',');var first=fam[0].replace(/["']/g,'').trim();
tip.textContent=first+(fam.length>1?'\n'+s.fontFamily:'')+'\n'+s.fontSize+' / '+s.lineHeight+' \u00b7 weight '+s.fontWeight+' \u00b7 '+hex(s.color);
tip.style.left=(e.clientX+12)+'px';tip.style.top=(e.clientY+12)+'px';}
function end(e){if(!e.isTrusted||e.type==='keydown'&&e.key!=='Escape')return;if(e.type==='click'){e.preventDefault();e.stopPropagation();}
tip.remove();window.__tvfont=false;document.removeEventListener('mousemove',move,true);document.removeEventListener('click',end,true);document.removeEventListener('keydown',end,true);}
document.addEventListener('mousemove',move,true);document.addEventListener('click',end,true);document.addEventListener('keydown',end,true);}
function items(e){var el=e.target,out=[],a=el&&el.closest?el.closest('a[href]'):null;
// Only web addresses open as tabs from a page.
if(a){var u=a.href;if(web(u))out.push(['Open in New Tab',function(){post({t:'ctx',action:'opentab',url:u});}],['Open in Private Tab',function(){post({t:'ctx',action:'openprivate',url:u});}]);
out.push(['Copy Link Address',function(){cp(u);}],['Save Link As\u2026',function(){post({t:'ctx',action:'saveas',url:u});}],null);}
else if(el&&el.tagName==='IMG'&&el.currentSrc){var src=el.currentSrc;if(web(src))out.push(['Open Image in New Tab',function(){post({t:'ctx',action:'opentab',url:src});}]);
out.push(['Copy Image Address',function(){cp(src);}],['Save Image As\u2026',function(){post({t:'ctx',action:'saveas',url:src});}],null);}
else if(editable(el)){out.push(['Cut',function(){document.execCommand('cut');}],['Copy',function(){document.execCommand('copy');}],['Paste',function(){paste(el,false);}],
['Paste as Plain Text',function(){paste(el,true);}],['Select All',function(){el.focus();document.execCommand('selectAll');}],
['Fill username & password',function(){post({t:'ctx',action:'fill-login'});}],null);}
else{var sel=String(window.getSelection()||'').trim();
if(sel){if(looksHost(sel)){var shown=sel.length>32?sel.slice(0,32)+'\u2026':sel;var go=sel.indexOf('http')===0?sel:'https://'+sel;
out.push(['Go to '+shown,function(){window.open(go,'_blank');}]);}
out.push(['Copy',function(){cp(sel);}],['Search for \u201c'+(sel.length>26?sel.slice(0,26)+'\u2026':sel)+'\u201d',function(){post({t:'ctx',action:'search',text:sel});}],
['Print',function(){window.print();}],null);}
else{out.push(['Back',function(){history.back();}],['Forward',function(){history.forward();}],['Reload',function(){location.reload();}],null,
['Add Note to Timesheet',note],['Bookmark this Page',function(){post({t:'ctx',action:'bookmark',url:location.href,title:document.title});}],
['Save to Stickies',function(){post({t:'ctx',action:'sticky',url:location.href,title:document.title});}],['Print',function(){window.print();}],
['View Source',function(){post({t:'ctx',action:'viewsource'});}],['Colour Picker',tvpick],['Font Inspector',fonts],null);}}
out.push(['Inspect',function(){post({t:'ctx',action:'inspect'});}]);return out;}
function show(e){var list=items(e),r=root();menu=document.createElement('div');
menu.style.cssText='position:fixed;min-width:200px;background:#fff;color:#23232b;border:1px solid #ddd;border-radius:8px;padding:4px 0;font:13px system-ui,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.18)';
var count=0;list.forEach(function(it){if(!it){var s=document.createElement('div');s.style.cssText='height:1px;background:#eee;margin:4px 0';menu.appendChild(s);return;}
count++;var b=document.createElement('div');b.textContent=it[0];b.style.cssText='padding:5px 14px;cursor:default';
b.onmouseenter=function(){b.style.background='#eef';};b.onmouseleave=function(){b.style.background='';};
b.addEventListener('mousedown',function(ev){ev.stopPropagation();});b.onclick=function(ev){if(!ev.isTrusted)return;close('item');it[1]();};menu.appendChild(b);});
r.appendChild(menu);var w=menu.offsetWidth,h=menu.offsetHeight,x=e.clientX,y=e.clientY;
x=Math.max(2,Math.min(x,innerWidth-w-4));y=Math.max(2,Math.min(y,innerHeight-h-4));menu.style.left=x+'px';menu.style.top=y+'px';
log('menu shown at '+x+','+y+' items='+count+' size='+w+'x'+h);}
// A right-click the page fired itself is not the user's: nothing opens and nothing is posted.
function onCtx(e){if(!e.isTrusted)return;var el=e.target,ed=editable(el);
log('onCtx '+(window.top===window?'top':'frame')+' at '+e.clientX+','+e.clientY+' trusted='+e.isTrusted+' target='+(el&&el.tagName||'?')+' editable='+ed);
var ghost={t:'ctx',action:'ghost',trusted:e.isTrusted,pt:e.pointerType||'?',b:e.button,x:e.clientX,y:e.clientY,
ae:document.activeElement&&document.activeElement.tagName||'',focus:document.hasFocus(),frame:window.top!==window,drawn:false};
close('reopen');
setTimeout(function(){if(e.defaultPrevented)return;
if(!e.pointerType||(e.clientX<=1&&e.clientY<=1)){ghost.drawn=true;post(ghost);}show(e);},0);}
document.addEventListener('contextmenu',onCtx,true);
document.addEventListener('__tvctxpicked',function(){var hex=document.documentElement.getAttribute('data-tvpicked')||'';
document.documentElement.removeAttribute('data-tvpicked');if(/^#[0-9A-Fa-f]{6}$/.test(hex)&&typeof window.__tvctxPicked==='function')window.__tvctxPicked(hex);});
// A press inside our own shadow root (seen out here as its host) is the menu's: closing now would remove the item before its click.
document.addEventListener('mousedown',function(e){if(!e.isTrusted||host&&e.target===host)return;close('mousedown');},true);
window.addEventListener('scroll',function(){close('scroll');},true);window.addEventListener('blur',function(){close('blur');});
document.addEventListener('keydown',function(e){if(e.isTrusted&&e.key==='Escape')close('escape');},true);
// The frame's loader (ctx_load.js, which also takes the inspector's keys) hands over the right-click that loaded this.
window.__tvctxOn=onCtx;
})();
