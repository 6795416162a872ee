const { origin } = window.__ZORVI_DESKTOP__;
const offline = document.getElementById("offline");
// The shell names the application page that failed to load; only a page of the origin is taken.
const failed = new URLSearchParams(location.search).get("retry");

function destination() {
  const app = new URL("/app", origin);
  try {
    const retry = new URL(failed ?? "", app);
    return failed !== null && retry.origin === app.origin ? retry : app;
  } catch {
    return app;
  }
}

async function connect() {
  try {
    await fetch(new URL("/icon.svg", origin), {
      mode: "no-cors",
      cache: "no-store",
      signal: AbortSignal.timeout(8000),
    });
    location.replace(destination());
  } catch {
    offline.hidden = false;
  }
}

document.getElementById("retry").addEventListener("click", connect);
window.addEventListener("online", connect);
if (failed === null) {
  connect();
} else {
  offline.hidden = false;
}
