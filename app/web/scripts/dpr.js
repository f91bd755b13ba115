// Isolated world: only reads the DOM and window metrics and posts them; it also relays the page-world trace records.
(function(){if(window.__tvdpr)return;
var TRACED='docs.google.com',RELAY_ATTR='data-tvrelay-dprt',RELAY_EVENT='__tvdprt',RELAY_MAX=4096,RELAY_COUNT=500;
// The WebGL probe starts the graphics stack in the page's process (about 9 MiB for the page's life), and every tab of
// a run has the same renderer: one page probes (PROBE), and the program hands the name it reported to every web
// process (window.__tovelinRenderer). A page that is not to probe waits for the name, and probes itself only when
// none came within POLLS*POLL ms.
var PROBE=true/*probe*/,POLL=100,POLLS=100;
var last=null,gl=null,pending=[],polls=0,traced=false;try{traced=location.host.slice(-15)===TRACED;}catch(e){}
function post(m){try{window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify(m));}catch(e){}}
function probe(){var name='err';
try{var c=document.createElement('canvas');var x=c.getContext('webgl')||c.getContext('experimental-webgl');
if(!x){name='none';}else{var ext=x.getExtension('WEBGL_debug_renderer_info');var r=ext?x.getParameter(ext.UNMASKED_RENDERER_WEBGL):null;
name=r?String(r).slice(0,40):'yes';var lose=x.getExtension('WEBGL_lose_context');if(lose)lose.loseContext();}}catch(e){name='err';}
return name;}
function known(){try{var n=typeof window.__tovelinRenderer==='function'?window.__tovelinRenderer():null;
if(typeof n==='string'&&n)return n.slice(0,40);}catch(e){}return null;}
// Runs `then` once the renderer's name is there (at once when it is known or this page probes).
function withRenderer(then){if(gl===null)gl=known();if(gl===null&&PROBE)gl=probe();
if(gl!==null){then();return;}
pending.push(then);if(pending.length>1)return;
var wait=function(){gl=known();if(gl===null&&++polls>=POLLS)gl=probe();if(gl===null){setTimeout(wait,POLL);return;}
var ready=pending;pending=[];ready.forEach(function(f){f();});};
setTimeout(wait,POLL);}
function canvases(){var n=0,widest=null,box=null,list=document.getElementsByTagName('canvas');
for(var i=0;i<list.length;i++){var r=list[i].getBoundingClientRect();if(r.width<50||r.height<50)continue;n++;
if(!box||r.width>box.width){widest=list[i];box=r;}}
if(!widest)return {cn:0,cw:0,cr:0,cb:'0x0',cs:'0x0'};
return {cn:n,cw:Math.round(box.width),cr:Math.round(widest.width/box.width*100)/100,cb:widest.width+'x'+widest.height,
cs:Math.round(box.width)+'x'+Math.round(box.height)};}
function report(why){withRenderer(function(){send(why);});}
function send(why){try{var vv=window.visualViewport,c=canvases();
var m={t:'tvdpr',why:why,dpr:window.devicePixelRatio,iw:window.innerWidth,ih:window.innerHeight,sw:screen.width,sh:screen.height,
vv:vv&&typeof vv.scale==='number'?vv.scale:null,h:location.host,cn:c.cn,cr:c.cr,cw:c.cw,cb:c.cb,cs:c.cs,gl:gl,
hc:navigator.hardwareConcurrency||0,vis:document.visibilityState,foc:document.hasFocus()};
var key=m.dpr+'|'+m.sw+'|'+m.sh+'|'+m.cr;if(key===last&&why!=='load'&&why!=='t+15s')return;last=key;post(m);}catch(e){}}
window.__tvdpr=function(why){report(String(why||'scale'));};
// A resolution query matches only the ratio it was made with, so it is rebuilt after every change.
function watch(){try{if(typeof window.matchMedia!=='function')return;var q=window.matchMedia('(resolution: '+window.devicePixelRatio+'dppx)');
var changed=function(){q.removeEventListener('change',changed);report('change');watch();};q.addEventListener('change',changed);}catch(e){}}
// The load report (its WebGL probe above all) waits until the load event is over, so the page's own load handlers never wait for it.
function loaded(){setTimeout(function(){report('load');},0);if(!traced)return;setTimeout(function(){report('t+3s');},3000);setTimeout(function(){report('t+15s');},15000);}
watch();if(document.readyState==='complete')loaded();else window.addEventListener('load',loaded,{once:true});
if(!traced)return;
// Trace records come from the page's world through one attribute; only small trace records are passed on.
var relayed=0;
document.addEventListener(RELAY_EVENT,function(){try{var el=document.documentElement;var text=el&&el.getAttribute(RELAY_ATTR);
if(typeof text!=='string')return;el.removeAttribute(RELAY_ATTR);if(text.length>RELAY_MAX||relayed>=RELAY_COUNT)return;
var rec=JSON.parse(text);if(!rec||typeof rec!=='object'||Array.isArray(rec)||rec.t!=='tvdprt')return;relayed++;post(rec);}catch(e){}},true);
try{document.dispatchEvent(new Event('__tvdprtready'));}catch(e){}})();
