// The shell tests' page: records what the policy refused and the answer to a command invoked as early
// as a page can, and offers small helpers the tests call through the web view.
window.__violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
});

window.__firstAnswer = null;
if (window.__vellora) {
  window.__vellora.invoke("list_courseware_cache").then(
    (value) => {
      window.__firstAnswer = { ok: true, value };
      document.getElementById("status").textContent = "已就绪";
    },
    (error) => {
      window.__firstAnswer = { ok: false, error };
    },
  );
}

window.__events = [];
window.__test = {
  // Settles with {ok, value} or {ok, error, type} so that the tests can check the rejection's type.
  call(name, args) {
    return window.__vellora.invoke(name, args).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error, type: typeof error }),
    );
  },
  listen(event) {
    return window.__vellora.listen(event, (e) => window.__events.push(e)).then((unlisten) => {
      window.__unlisten = unlisten;
      return true;
    });
  },
};
