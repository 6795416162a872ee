const { origin } = window.__ZORVI_DESKTOP__;
const offline = document.getElementById("offline");

async function connect() {
  try {
    await fetch(new URL("/icon.svg", origin), {
      mode: "no-cors",
      cache: "no-store",
      signal: AbortSignal.timeout(8000),
    });
    location.replace(new URL("/app", origin));
  } catch {
    offline.hidden = false;
  }
}

document.getElementById("retry").addEventListener("click", connect);
window.addEventListener("online", connect);
connect();
