// Page world: wraps the page's own ratio and window getters, matchMedia and canvas methods and reads its callers' stacks, none of which the isolated world sees; it cannot post, so records go through a DOM attribute to the relay in dpr.js.
(function(){if(window.__tvdprt)return;window.__tvdprt=true;
var W=window,D=document,host='';try{host=location.host;}catch(e){return;}if(host.slice(-15)!=='docs.google.com')return;
var ATTR='data-tvrelay-dprt',EVENT='__tvdprt',QUEUE_MAX=100;
var EP=Element.prototype,setAttr=EP.setAttribute,hasAttr=EP.hasAttribute,removeAttr=EP.removeAttribute,rect=EP.getBoundingClientRect;
var dispatch=EventTarget.prototype.dispatchEvent,Ev=Event,stringify=JSON.stringify,ErrorType=Error;
var queue=[],busy=false,scripts={},scriptCount=0,failed={};
// The relay may not be listening yet (or the root element may not exist): a record nobody took stays queued.
function flush(){var el=D.documentElement,was=busy;busy=true;
try{while(queue.length&&el){setAttr.call(el,ATTR,queue[0]);dispatch.call(D,new Ev(EVENT));
if(hasAttr.call(el,ATTR)){removeAttr.call(el,ATTR);break;}queue.shift();}}catch(e){}busy=was;}
function send(rec){try{rec.t='tvdprt';rec.h=host;if(queue.length<QUEUE_MAX)queue.push(stringify(rec));}catch(e){}flush();}
D.addEventListener('__tvdprtready',flush);D.addEventListener('DOMContentLoaded',flush);
// Every wrapper the page can call is named with "tvdprt": the caller trail starts after the last such frame.
function tvdprtTrail(){var text='';try{text=String(new ErrorType().stack||'');}catch(e){}
var lines=text.split('\n').map(function(l){return l.trim();}).filter(function(l){return l&&!/^Error\b/.test(l);}),start=0,out=[];
for(var i=0;i<lines.length;i++)if(lines[i].indexOf('tvdprt')>=0)start=i+1;
lines.slice(start,start+6).forEach(function(line){var m=line.match(/(?:[a-z][a-z0-9+.-]*:\/\/|blob:|data:)[^\s()]*/i);
if(m){var url=m[0].replace(/(:\d+)+$/,'');var n=scripts[url];
if(!n){n=scripts[url]=++scriptCount;send({k:'script',n:n,u:url.slice(0,380)});}line=line.split(url).join('s'+n);}
out.push(line.slice(0,120));});
return out.join(' < ');}
function tvdprtRecord(k,fields){busy=true;var rec={k:k};try{for(var f in fields)rec[f]=fields[f];rec.st=tvdprtTrail();}catch(e){}busy=false;send(rec);}
function fail(what,e){if(failed[what])return;failed[what]=true;tvdprtRecord('hook-fail',{w:what,e:String(e&&e.message||e).slice(0,60)});}
function find(name){for(var o=W;o;o=Object.getPrototypeOf(o)){var d=Object.getOwnPropertyDescriptor(o,name);if(d)return {d:d,own:o===W};}return null;}
function css(c){try{return Math.round(rect.call(c).width);}catch(e){return -1;}}
// Reads a window property the way the page would without the wrapper, so records never count themselves.
function plain(name){var f=find(name);if(!f)return function(){return undefined;};var d=f.d;
return d.get?function(){return d.get.call(W);}:function(){return d.value;};}
var dprNow=plain('devicePixelRatio'),where=(function(){var f=find('devicePixelRatio');return f?(f.own?'own':'proto'):'none';})();
// Window metrics are replaceable: a page that assigns one reads its own value back from then on.
function wrap(name,onRead,onSet){var read=plain(name),f=find(name),own=false,value;if(!f)return read;
Object.defineProperty(W,name,{configurable:true,enumerable:f.d.enumerable,
get:function tvdprtGet(){var v=own?value:read();if(!busy)onRead(v);return v;},
set:function tvdprtSet(v){if(!busy)onSet(v);own=true;value=v;}});
return read;}
(function(){var vv=W.visualViewport,s=W.screen||{},n=W.navigator||{};
tvdprtRecord('start',{dpr:dprNow(),where:where,iw:W.innerWidth,ih:W.innerHeight,ow:W.outerWidth,oh:W.outerHeight,sx:W.screenX,sy:W.screenY,
sw:s.width,sh:s.height,aw:s.availWidth,ah:s.availHeight,vv:vv&&typeof vv.scale==='number'?vv.scale:null,rs:D.readyState,
oc:typeof W.OffscreenCanvas==='function',dm:n.deviceMemory||0,hc:n.hardwareConcurrency||0,ua:String(n.userAgent||'').slice(-34)});})();
var dprReads=0;
try{dprNow=wrap('devicePixelRatio',function(v){if(dprReads>=8)return;dprReads++;tvdprtRecord('dpr-read',{v:v,iw:W.innerWidth});},
function(v){tvdprtRecord('dpr-set',{v:v});});}catch(e){fail('devicePixelRatio',e);}
['outerWidth','outerHeight','screenX','screenY','screenLeft','screenTop'].forEach(function(name){var reads=0;
try{wrap(name,function(v){if(reads>=6)return;reads++;tvdprtRecord('ow-read',{n:name,v:v,iw:W.innerWidth});},
function(v){tvdprtRecord('ow-set',{n:name,v:v});});}catch(e){fail(name,e);}});
var matchMedia=W.matchMedia,queries=0;
if(typeof matchMedia==='function'){try{W.matchMedia=function tvdprtMatchMedia(q){var r=matchMedia.apply(this,arguments);
if(!busy&&queries<6){var s=String(q).toLowerCase();if(s.indexOf('resolution')>=0||s.indexOf('pixel-ratio')>=0){queries++;
tvdprtRecord('mq',{q:String(q).slice(0,70),m:!!(r&&r.matches),dpr:dprNow()});}}return r;};}catch(e){fail('matchMedia',e);}}
var CP=W.HTMLCanvasElement&&HTMLCanvasElement.prototype,width=CP&&Object.getOwnPropertyDescriptor(CP,'width');
if(CP){var widths=0,attrs=0,contexts=0;
try{Object.defineProperty(CP,'width',{configurable:true,enumerable:width.enumerable,get:width.get,set:function tvdprtWidth(v){width.set.call(this,v);
if(busy||widths>=8||!(Number(v)>=100))return;widths++;
tvdprtRecord('cw',{v:Number(v),css:css(this),sw:W.screen.width,dpr:dprNow(),iw:W.innerWidth,vis:D.visibilityState,inDoc:this.isConnected});}});}
catch(e){fail('width',e);}
try{CP.setAttribute=function tvdprtSetAttribute(a,v){var r=setAttr.apply(this,arguments);var name=String(a).toLowerCase();
if(!busy&&attrs<8&&(name==='width'||name==='height')&&Number(v)>=100){attrs++;tvdprtRecord('cw-attr',{a:name,v:Number(v),css:css(this),dpr:dprNow(),inDoc:this.isConnected});}
return r;};}catch(e){fail('setAttribute',e);}
var transfer=CP.transferControlToOffscreen;
if(typeof transfer==='function'){try{CP.transferControlToOffscreen=function tvdprtOffscreen(){if(!busy)tvdprtRecord('offscreen',{});
return transfer.apply(this,arguments);};}catch(e){fail('offscreen',e);}}
var getContext=CP.getContext;
if(typeof getContext==='function'){try{CP.getContext=function tvdprtGetContext(type){var r=getContext.apply(this,arguments);
if(!busy&&contexts<4){contexts++;tvdprtRecord('ctx',{type:String(type),ok:!!r,css:css(this)});}return r;};}catch(e){fail('getContext',e);}}}
// Whether large 2D canvases still draw: the last pixel of a red fill must read back red.
function red(w,h){var c=D.createElement('canvas');width.set.call(c,w);c.height=h;var x=getContext.call(c,'2d');if(!x)return false;
x.fillStyle='#ff0000';x.fillRect(0,0,w,h);var p=x.getImageData(w-1,h-1,1,1).data;width.set.call(c,0);
return p[0]===255&&p[1]===0&&p[2]===0&&p[3]===255;}
function probe(){var fields;busy=true;try{fields={c3464:red(3464,1448),c4096:red(4096,4096)};}catch(e){fields={e:String(e&&e.message||e).slice(0,60)};}
busy=false;tvdprtRecord('probe',fields);}
function later(){setTimeout(probe,4000);}
if(D.readyState==='complete')later();else W.addEventListener('load',later,{once:true});})();
