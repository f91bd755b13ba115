// Isolated world: reads and writes form fields through the DOM and posts submitted passwords, which must never pass through the page's own world.
(function(){if(window.__tvpw)return;window.__tvpw=true;
// Pages with more elements than this (open shadow roots and reachable frames included) are not watched.
var NODE_LIMIT=8000,FRAME_DEPTH=3,DELAY=250,NOTHING='0|0|-|-';
var USER_TYPES=['text','email','tel','url'],OBSERVE={childList:true,subtree:true,attributes:true,attributeFilter:['type','class','style','hidden','disabled']};
function post(m){try{window.chrome.webview.postMessage(JSON.stringify(m));}catch(e){}}
function reachable(w){try{return !!w.document.documentElement;}catch(e){return false;}}
// A frame whose parent can be read is covered by the parent's scan; a frame under another site's top window never
// reports passwords, because the application files them under the top window's site.
var isTop=window.top===window,ownScan=isTop||!reachable(window.parent),topSite=isTop||reachable(window.top);
var filledWith=new WeakMap(),hooked=new WeakSet(),lastKey=NOTHING,lastSubmit=null,timer=null,parked=false,observer=null;
function attr(el,name){return String(el.getAttribute(name)||'').toLowerCase();}
function kind(el){if(!el||el.localName!=='input')return null;var t=String(el.type||'text').toLowerCase();
if(t==='password')return 'pw';return USER_TYPES.indexOf(t)>=0?'user':null;}
function isNew(el){return attr(el,'autocomplete').indexOf('new-password')>=0;}
function isUsername(el){return attr(el,'autocomplete').indexOf('username')>=0;}
// A field is filled only where a person can see it: drawn inside the viewport at a size one can read, not made
// transparent, not clipped away or covered by something else at its middle, and inside frames that are each seen the
// same way up to the top window. Sites hide decoys and pages hide fields to read a filled password without the
// person knowing (off-screen, opacity:0, a pixel wide, clipped, covered, in a frame of no size); none of them is filled.
var MIN_SIDE=6,MIN_OPACITY=0.1;
function up(n){return n.parentElement||(n.parentNode&&n.parentNode.host)||null;}
function shown(el){if(el.hidden)return false;if(typeof el.checkVisibility==='function')return el.checkVisibility({visibilityProperty:true,checkVisibilityCSS:true});
var view=el.ownerDocument.defaultView;for(var n=el;n&&n.nodeType===1;n=up(n)){
var s=view.getComputedStyle(n);if(s.display==='none'||(n===el&&s.visibility==='hidden'))return false;}return true;}
function opaque(el){var view=el.ownerDocument.defaultView,o=1;
for(var n=el;n&&n.nodeType===1;n=up(n)){var v=parseFloat(view.getComputedStyle(n).opacity);if(!isNaN(v))o*=v;}return o>=MIN_OPACITY;}
// Whether a person pointing at (x,y) of the element's document reaches the element (or a label of it).
function hits(el,x,y){var root=el.getRootNode(),at=(root&&typeof root.elementFromPoint==='function'?root:el.ownerDocument).elementFromPoint(x,y);
if(!at)return false;if(at===el)return true;var labels=el.labels||[];for(var i=0;i<labels.length;i++)if(labels[i].contains(at))return true;return false;}
function seen(el){var box=null;
for(var level=0;level<=FRAME_DEPTH;level++){var win=el.ownerDocument.defaultView;if(!win||!shown(el)||!opaque(el)||!el.getClientRects().length)return false;
var r=el.getBoundingClientRect();if(r.width<MIN_SIDE||r.height<MIN_SIDE)return false;
// The part of the field still in view: its own box at first, then what the frames below let through.
box=box||{left:r.left,top:r.top,right:r.right,bottom:r.bottom};
box={left:Math.max(box.left,r.left,0),top:Math.max(box.top,r.top,0),right:Math.min(box.right,r.right,win.innerWidth),bottom:Math.min(box.bottom,r.bottom,win.innerHeight)};
if(box.right-box.left<MIN_SIDE||box.bottom-box.top<MIN_SIDE)return false;
if(!hits(el,(box.left+box.right)/2,(box.top+box.bottom)/2))return false;
if(win===win.top)return true;var frame=null;try{frame=win.frameElement;}catch(e){}
// Inside another site's page the frame cannot see where it is shown and judges its own window only. That is enough:
// a fill runs in the top window and reaches only the frames it can read, which are all measured here.
if(!frame)return true;
var fr=frame.getBoundingClientRect(),fs=frame.ownerDocument.defaultView.getComputedStyle(frame);
var dx=fr.left+frame.clientLeft+(parseFloat(fs.paddingLeft)||0),dy=fr.top+frame.clientTop+(parseFloat(fs.paddingTop)||0);
box={left:box.left+dx,top:box.top+dy,right:box.right+dx,bottom:box.bottom+dy};el=frame;}
return false;}
function visible(el){try{return seen(el);}catch(e){return false;}}
function usable(el){return !el.disabled&&!el.readOnly&&visible(el);}
// Every input of the document, its open shadow roots and the same-origin frames below it; stops past `limit` elements.
function collect(limit){var found={inputs:[],shadow:0,frames:0,nodes:0,over:false,roots:[]};
function walk(root,depth){found.roots.push(root);var all=root.querySelectorAll('*');found.nodes+=all.length;
if(limit&&found.nodes>limit){found.over=true;return;}
for(var i=0;i<all.length&&!found.over;i++){var el=all[i];if(el.localName==='input')found.inputs.push(el);
if(el.shadowRoot){found.shadow++;walk(el.shadowRoot,depth);}
else if((el.localName==='iframe'||el.localName==='frame')&&depth<FRAME_DEPTH){var doc=null;try{doc=el.contentDocument;}catch(e){}
if(doc&&doc.documentElement){found.frames++;walk(doc,depth+1);}}}}
walk(document,0);return found;}
function scopeOf(el){return el.form||el.getRootNode();}
function inputsOf(scope){var list=scope.querySelectorAll?scope.querySelectorAll('input'):[];return Array.prototype.slice.call(list);}
// The user field of a password field: the one marked as user name in its form (or root), else the last one before it.
// `filled` looks at hidden fields too, as long as they hold a value (a sign-in step that hid the user name).
function userFor(pw,users,filled){var scope=scopeOf(pw),best=null;
var mine=users.filter(function(u){return kind(u)==='user'&&(filled?!!u.value:usable(u))&&scopeOf(u)===scope;});
for(var i=0;i<mine.length;i++)if(isUsername(mine[i]))return mine[i];
mine.forEach(function(u){if(u.compareDocumentPosition(pw)&4)best=u;});return best;}
function analyse(inputs){var pws=[],users=[],login=null;
inputs.forEach(function(el){var k=kind(el);if(!k||!usable(el))return;(k==='pw'?pws:users).push(el);});
for(var i=0;i<pws.length;i++)if(!isNew(pws[i])){login=pws[i];break;}
var user=login?userFor(login,users):(pws.length?null:users.filter(isUsername)[0]||null);
return {anyPw:pws.length>0,pw:login,user:user,inputs:pws.length+users.length};}
function keyOf(a){return (a.anyPw?1:0)+'|'+(a.user?1:0)+'|'+(a.pw?(a.pw.value?'f':'e'):'-')+'|'+(a.user?(a.user.value?'f':'e'):'-');}
function watchRoot(root){if(hooked.has(root))return;hooked.add(root);try{if(observer)observer.observe(root,OBSERVE);}catch(e){}
['input','change','focusin'].forEach(function(n){root.addEventListener(n,schedule,true);});
if(root.nodeType===9){root.addEventListener('load',schedule,true);root.addEventListener('scroll',schedule,true);}else{root.addEventListener('submit',onSubmit,true);}}
function scan(){if(parked)return;try{var found=collect(NODE_LIMIT);
if(found.over){parked=true;if(observer)observer.disconnect();post({t:'scan-parked',nodes:found.nodes,shadow:found.shadow,frames:found.frames});return;}
found.roots.forEach(function(r){if(r!==document)watchRoot(r);});
var a=analyse(found.inputs),key=keyOf(a);if(key===lastKey)return;lastKey=key;
var fillable=a.pw?!a.pw.value:(!a.anyPw&&!!a.user&&!a.user.value);
post({t:'scan',pw:a.anyPw,user:!!a.user,fillable:fillable,inputs:a.inputs,shadow:found.shadow,frames:found.frames});}catch(e){}}
function schedule(){if(parked||timer!==null)return;timer=setTimeout(function(){timer=null;scan();},DELAY);}
// Values go through the input element's own setter and are announced with input and change events, so page
// frameworks that track their fields see them.
function put(el,value){try{var view=el.ownerDocument.defaultView||window,proto=(view.HTMLInputElement||HTMLInputElement).prototype;
var d=Object.getOwnPropertyDescriptor(proto,'value');try{d.set.call(el,value);}catch(e){el.value=value;}
var E=view.Event||Event;el.dispatchEvent(new E('input',{bubbles:true,composed:true}));el.dispatchEvent(new E('change',{bubbles:true}));
filledWith.set(el,value);return el.value===value;}catch(e){return false;}}
function fill(pw,user,username,password,manual){var ok=false;
try{var userOk=user&&username?put(user,String(username)):null;if(pw)ok=put(pw,String(password))&&userOk!==false;else ok=userOk===true;}catch(e){ok=false;}
post({t:'filled',ok:ok,manual:manual,hadPw:!!pw,hadUser:!!user});}
window.__tvfill=function(username,password){var a={pw:null,user:null};try{a=analyse(collect(0).inputs);}catch(e){}
fill(a.pw,a.user,username,password,false);};
function focused(){var el=document.activeElement;
for(var i=0;i<8&&el;i++){if(el.shadowRoot&&el.shadowRoot.activeElement){el=el.shadowRoot.activeElement;continue;}
if(el.localName==='iframe'||el.localName==='frame'){var doc=null;try{doc=el.contentDocument;}catch(e){}if(doc&&doc.activeElement){el=doc.activeElement;continue;}}
break;}return el;}
window.__tvfillFocused=function(username,password){var pw=null,user=null;
try{var el=focused(),k=kind(el);if(k){var inputs=inputsOf(scopeOf(el));
if(k==='pw'){pw=el;user=userFor(el,inputs);}
else{user=el;var after=inputs.filter(function(p){return kind(p)==='pw'&&usable(p)&&(el.compareDocumentPosition(p)&4);});
pw=after.filter(function(p){return !isNew(p);})[0]||after[0]||null;}}}catch(e){}
fill(pw,user,username,password,true);};
// A submitted password: a new one when the form marks it, else the second filled one (the new password of a
// change form), else the only one. A value this script filled in unchanged is not offered again. A button
// outside any form (`wide`) may submit fields anywhere in the page.
// A page submits its own forms at will (a scripted click or requestSubmit() fires a trusted submit event): a password
// is offered only after the user's own press of a key, button or touch, once per press, and with the engine's activation
// flag where it has one (else that press within the last second). A key held down is one press, however often it repeats.
var pressed=-1e9,spent=true;
['mousedown','pointerdown','keydown','touchend'].forEach(function(n){window.addEventListener(n,function(e){if(e.isTrusted&&!e.repeat){pressed=Date.now();spent=false;}},true);});
function userActed(){if(spent)return false;var u=navigator.userActivation;return u&&typeof u.isActive==='boolean'?u.isActive:Date.now()-pressed<1000;}
function capture(from,wide){try{if(!topSite||!userActed())return;var scope=from.localName==='form'?from:scopeOf(from),inputs=inputsOf(scope);
var typed=function(el){return kind(el)==='pw'&&!!el.value;},pws=inputs.filter(typed);
if(!pws.length&&wide&&scope.localName!=='form'){inputs=collect(NODE_LIMIT).inputs;pws=inputs.filter(typed);}
if(!pws.length)return;var pick=pws.filter(isNew)[0]||pws[pws.length>1?1:0];if(filledWith.get(pick)===pick.value)return;
var user=userFor(pick,inputs)||userFor(pick,inputs,true),username=user?String(user.value||''):'',password=String(pick.value);
if(lastSubmit&&lastSubmit.username===username&&lastSubmit.password===password)return;
lastSubmit={username:username,password:password};spent=true;post({t:'submit',username:username,password:password});}catch(e){}}
function target(e){var path=e.composedPath?e.composedPath():[];return path[0]||e.target;}
// Only what the user did offers a password to save: a page fires its own submit, Enter and click events at will.
function onSubmit(e){if(e.isTrusted&&e.target&&e.target.localName==='form')capture(e.target);}
var SUBMIT_TEXT=/\b(log|sign)\s*-?\s*(in|on)\b|\bsubmit\b|\bcontinue\b|\bnext\b/i;
function submitter(e){var path=e.composedPath?e.composedPath():[e.target];
for(var i=0;i<path.length&&i<8;i++){var el=path[i];if(!el||el.nodeType!==1)continue;var n=el.localName,t=String(el.type||'').toLowerCase();
if(n==='button'&&t==='submit'&&el.form)return el;if(n==='input'&&(t==='submit'||t==='image'))return el;
if(n==='button'||attr(el,'role')==='button'){var label=(el.textContent||'')+' '+attr(el,'aria-label')+' '+String(el.value||'');
return SUBMIT_TEXT.test(label)?el:null;}}return null;}
document.addEventListener('submit',onSubmit,true);
document.addEventListener('keydown',function(e){if(!e.isTrusted||e.key!=='Enter'||e.isComposing||e.repeat)return;var el=target(e);if(kind(el))capture(el);},true);
document.addEventListener('click',function(e){if(!e.isTrusted)return;var el=submitter(e);if(el)capture(el,true);},true);
// A page can move the focus in a loop: one offer per field until another field takes the focus.
var pwgenFor=null;
document.addEventListener('focusin',function(e){if(!e.isTrusted)return;var el=target(e),offer=topSite&&kind(el)==='pw'&&isNew(el);
if(offer&&el!==pwgenFor)post({t:'pwgen'});pwgenFor=offer?el:null;},true);
if(!ownScan)return;
try{observer=new MutationObserver(schedule);}catch(e){}
try{if(observer)observer.observe(document,OBSERVE);}catch(e){}
// A field scrolled or resized into view becomes one a person can see.
['input','change','focusin','load','scroll'].forEach(function(n){document.addEventListener(n,schedule,true);});window.addEventListener('resize',schedule);hooked.add(document);
if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',schedule);else schedule();})();
