(function(){if(window.__tvctxPicked)return;
window.__tvctxPicked=function(hex){try{document.documentElement.setAttribute('data-tvpicked',String(hex));
document.dispatchEvent(new Event('__tvctxpicked'));}catch(e){}};})();
