// Shown when the program was built without the front end (no dist folder at build time).
const status = document.getElementById("status");
if (status && !window.__NIVORA_IPC__) status.textContent += " (sem ponte com o programa)";
