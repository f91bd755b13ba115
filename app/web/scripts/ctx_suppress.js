(function(){if(window.__tvsupi)return;window.__tvsupi=true;
window.addEventListener('contextmenu',function(e){if(e.isTrusted&&!e.defaultPrevented){e.__tvsup=true;e.preventDefault();}},false);})();
