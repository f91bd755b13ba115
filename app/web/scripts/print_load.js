// Isolated world: the print relay (print_relay.js) is loaded into a frame when the page's world first leaves a print report
// on the document; until then a frame carries only this. A report the page forged loads it too: the relay checks each one.
(function(){if(window.__tvpsl)return;window.__tvpsl=true;var A='data-tvrelay-print';
function seen(){if(window.__tvpsrelay)return;var d=document.documentElement;if(!d||d.getAttribute(A)===null)return;
if(typeof window.__tovelinLoad==='function')window.__tovelinLoad('print-relay');}
document.addEventListener('__tvrelayprint',seen,true);
// document.open drops the listener above, not this observer of the whole document.
try{new MutationObserver(seen).observe(document,{attributes:true,attributeFilter:[A],subtree:true});}catch(e){}})();
