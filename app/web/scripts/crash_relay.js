// Isolated world: the crash page is a document of ours shown in the tab, but its buttons run in the page's world, which cannot post; they name their request here and this posts it. The bridge acts on it only while the tab shows that page.
(function(){if(window.__tvcrashrelay)return;window.__tvcrashrelay=true;
document.addEventListener('__tvcrash',function(){try{var d=document.documentElement,k=d.getAttribute('data-tvcrash');d.removeAttribute('data-tvcrash');
if(k==='crashreload'||k==='crashrepair')window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:k}));}catch(e){}},true);})();
