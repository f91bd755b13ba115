(function(t,b){try{if(!window.__tvfindStyle){var s=document.createElement('style');s.textContent='::highlight(tvfind){background:#ff9632;color:#000}';
(document.head||document.documentElement).appendChild(s);window.__tvfindStyle=s;}}catch(e){}
var found=false;try{found=!!window.find(t,false,b,true,false,false,false);
if(found){var sel=window.getSelection();if(sel&&sel.rangeCount>0){var r=sel.getRangeAt(0);
if(window.CSS&&CSS.highlights&&typeof Highlight==='function')CSS.highlights.set('tvfind',new Highlight(r.cloneRange()));
var el=r.startContainer;if(el&&el.nodeType!==1)el=el.parentElement;
if(el&&el.scrollIntoView)el.scrollIntoView({block:'center',inline:'nearest'});}}}catch(e){}
try{window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'tvfound',found:found}));}catch(e){}})
