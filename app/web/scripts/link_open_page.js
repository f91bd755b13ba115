// Page world, main frame: window.open belongs to the page's own realm, so only here can it be replaced; this world cannot post, so it hands its reports to link_open.js through the DOM, which decides whether a new tab may open.
(function(){if(window.__tvopenp||window.top!==window)return;window.__tvopenp=true;
var A='data-tvrelay-open',EV='__tvrelayopen',top=true,orig=window.open;
var AUTH=['accounts.google.com','/gsi/','oauth','login.microsoftonline.','login.live.com','appleid.apple.com','facebook.com/dialog/','github.com/login','/authorize'];
function noop(){}
function relay(m){try{var d=document.documentElement;if(!d)return;var q;try{q=JSON.parse(d.getAttribute(A)||'[]');}catch(e){q=[];}
if(!Array.isArray(q))q=[];q.push(m);d.setAttribute(A,JSON.stringify(q));document.dispatchEvent(new Event(EV));}catch(e){}}
function diag(s){try{if(!localStorage.getItem('tv_open_diag'))return;console.log('[tv-open] '+s);relay({t:'tvdiag',msg:String(s)});}catch(e){}}
function abs(u){try{return new URL(String(u),document.baseURI).href;}catch(e){return '';}}
function newtab(u){var a=abs(u);if(!/^https?:/i.test(a))return false;diag('newtab '+a);relay({t:'newtab',url:a});return true;}
// The target of a <meta http-equiv="refresh" content="0;url=..."> in written markup, or ''.
function refresh(html){var m=/<meta\b[^>]*http-equiv\s*=\s*["']?refresh[^>]*>/i.exec(String(html));if(!m)return '';
var c=/content\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(m[0]);if(!c)return '';
var u=/url\s*=\s*["']?([^"';]+)/i.exec(c[1]||c[2]||c[3]||'');return u?u[1].trim():'';}
function watchWrite(doc,found){['write','writeln'].forEach(function(n){var f=doc[n];
doc[n]=function(){var s=Array.prototype.join.call(arguments,'');try{f.apply(doc,arguments);}catch(e){}var u=refresh(s);if(u)found(u);};});}
function hookPrint(w){try{w.print=function(){diag('popup print');relay({t:'popup-print'});};relay({t:'popup-hooked',top:top});}
catch(e){relay({t:'popup-hooked',top:top,err:String(e&&e.message||e).slice(0,200)});}}
// Stands in for a window the page wanted but that opens as a tab: where it navigates becomes the tab.
function decoy(){var href='about:blank',closed=false,doc=null;function go(u){href=String(u);newtab(u);}
var loc={assign:go,replace:go,reload:noop,toString:function(){return href;}};
Object.defineProperty(loc,'href',{get:function(){return href;},set:go,enumerable:true});
try{doc=document.implementation.createHTMLDocument('');watchWrite(doc,go);}catch(e){}
var w={opener:window,name:'',document:doc,navigator:navigator,screen:screen,frames:[],length:0,
focus:noop,blur:noop,close:function(){closed=true;},stop:noop,print:noop,postMessage:noop,moveTo:noop,moveBy:noop,resizeTo:noop,resizeBy:noop,
scroll:noop,scrollTo:noop,scrollBy:noop,addEventListener:noop,removeEventListener:noop,dispatchEvent:function(){return true;},
setTimeout:function(){return setTimeout.apply(window,arguments);},clearTimeout:function(i){clearTimeout(i);},
setInterval:function(){return setInterval.apply(window,arguments);},clearInterval:function(i){clearInterval(i);}};
Object.defineProperty(w,'closed',{get:function(){return closed;},enumerable:true});
Object.defineProperty(w,'location',{get:function(){return loc;},set:go,enumerable:true});
w.window=w.self=w.top=w.parent=w;return w;}
// User activation from the engine; where it lacks the interface, a trusted input within the last second.
var gesture=-1e9;['mousedown','pointerdown','keydown','click','touchend'].forEach(function(n){window.addEventListener(n,function(e){if(e.isTrusted)gesture=Date.now();},true);});
function activated(){var u=navigator.userActivation;return u?!!u.isActive:Date.now()-gesture<1000;}
window.open=function(url,name,features){var a=arguments,u=url==null?'':String(url),l=u.trim().toLowerCase(),
f=String(features==null?'':features).toLowerCase(),n=String(name==null?'':name).toLowerCase(),w;
function real(){return orig.apply(window,a);}
// These names navigate a window that already exists; no new window is involved.
if(n==='_self'||n==='_parent'||n==='_top')return real();
if(/width|height|popup/.test(f)||AUTH.some(function(p){return l.indexOf(p)>=0;})){diag('real window '+u.slice(0,200)+' features='+f);w=real();hookPrint(w);return w;}
if(l&&l!=='about:blank'){if(newtab(u))return decoy();diag('not a web address, left to the browser: '+u.slice(0,200));return real();}
if(activated()){diag('blank window on a user gesture');w=real();
try{watchWrite(w.document,function(t){if(newtab(t))try{w.close();}catch(e){}});}catch(e){}hookPrint(w);return w;}
diag('blank window without a user gesture - decoy');return decoy();};})();
