// Page world: window.print and the stack of whoever called it belong to the page's own realm; this world cannot post, so it hands its reports to print_relay.js (the isolated world of the same frame) through the DOM.
(function(){if(window.__tvps)return;window.__tvps=true;
var A='data-tvrelay-print',EV='__tvrelayprint',top=window.top===window,last=-1,installs=0,D=Document.prototype;
function origin(){try{return location.origin||'';}catch(e){return '';}}
// The stack, one frame a line in either engine's format (without the "Error" line one of them puts first);
// the first two frames are this function and the hook that called it.
function stack(){var s='';try{s=String(new Error().stack||'');}catch(e){}var l=s.split('\n').filter(function(x){return /\S/.test(x);});
if(l.length&&/^\w*Error\b/.test(l[0]))l.shift();return l;}
function callers(fr){return fr.slice(2,6).map(function(l){return l.trim().replace(/https?:\/\/[^\s()]+/g,function(u){return u.length>70?u.slice(-70):u;});}).join(' | ').slice(0,400);}
function relay(m){try{var d=document.documentElement;if(!d)return;var q;try{q=JSON.parse(d.getAttribute(A)||'[]');}catch(e){q=[];}
if(!Array.isArray(q))q=[];q.push(m);d.setAttribute(A,JSON.stringify(q));document.dispatchEvent(new Event(EV));}catch(e){}}
// A frame's relay reads the frame's document itself; nothing of the document travels in a report.
function send(src,fr){var m={t:'print',top:top,o:origin(),src:src,callers:callers(fr)};if(!top){if(src==='browser')return;m.src='frame';m.via=src;}relay(m);}
function isWin(w){try{return w.window===w;}catch(e){return false;}}
function print(){var fr=stack();send(this!=null&&this!==window&&isWin(this)?'call-other':'call',fr);}
function before(){last=Date.now();var fr=stack();send(fr.length>2?'script':'browser',fr);}
function after(){if(top)relay({t:'print',top:true,o:origin(),src:'after',dt:last>=0?Date.now()-last:-1});}
function install(){window.addEventListener('beforeprint',before);window.addEventListener('afterprint',after);
// Put back only when the engine reset it, not over a print function the page set itself.
if(!installs||window.print!==print&&/\[native code\]/.test(String(window.print)))try{window.print=print;}catch(e){}window.__tvpi=++installs;}
// document.open (also implied by a late write) drops the window's listeners: install them again.
['open','write','writeln'].forEach(function(n){var f=D[n];if(typeof f!=='function')return;
D[n]=function(){var r=f.apply(this,arguments);if(this===document)install();return r;};});
install();})();
