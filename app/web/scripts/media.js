(function(){var P=window.MediaDevices&&MediaDevices.prototype;if(!P||P.__tvmedia)return;
try{Object.defineProperty(P,'__tvmedia',{value:true});}catch(e){return;}
var tracks=[],sent={mic:false,cam:false},timer=null;
function counts(){var a=0,v=0;tracks.forEach(function(t){if(t.kind==='video')v++;else a++;});return {mic:a>0,cam:v>0};}
function relay(c){try{document.dispatchEvent(new Event('__tvmedia'+(c.mic?1:0)+(c.cam?1:0)));}catch(e){}}
function changed(){var c=counts();if(c.mic!==sent.mic||c.cam!==sent.cam){sent=c;relay(c);}
if((c.mic||c.cam)&&!timer)timer=setInterval(function(){relay(sent);},20000);
if(!c.mic&&!c.cam&&timer){clearInterval(timer);timer=null;}}
function drop(t){var i=tracks.indexOf(t);if(i>=0){tracks.splice(i,1);changed();}}
function watch(s){try{s.getTracks().forEach(function(t){if(tracks.indexOf(t)>=0)return;tracks.push(t);
t.addEventListener('ended',function(){drop(t);});var stop=t.stop;t.stop=function(){drop(t);return stop.apply(t,arguments);};});
changed();}catch(e){}return s;}
['getUserMedia','getDisplayMedia'].forEach(function(n){var f=P[n];if(typeof f!=='function')return;
P[n]=function(){return f.apply(this,arguments).then(watch);};});
window.__tvmediaStop=function(){tracks.slice().forEach(function(t){try{t.stop();}catch(e){}});};
window.addEventListener('pagehide',function(){if(tracks.length){tracks=[];changed();}});})();
