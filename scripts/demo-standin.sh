# Sourced by the demo scripts: starts the stand-in of the maker's servers on the ports of the
# build's own settings (build/CMakeCache.txt) and makes the program trust it, natively through
# SSL_CERT_FILE and in its web view through NUVO_WEBVIEW_TRUST_CERT. Expects $root (the checkout),
# $out (a folder for its files), a bash array `pids` that the caller's exit trap ends, and
# optionally a bash array `standin_args` of further stand-in options.

# The port of a build setting such as NUVO_API_BASE=https://localhost:47801.
setting_port() {
  sed -n "s|^$1:STRING=.*:\([0-9][0-9]*\)/*$|\1|p" "$root/build/CMakeCache.txt"
}

standin_log=$out/standin.log
"$root/build/tests/support/standin/nuvo-standin" \
  --ca-file "$out/standin-ca.pem" --certificate-file "$out/standin-cert.pem" \
  --api-port "$(setting_port NUVO_API_BASE)" --webhook-port "$(setting_port NUVO_WEBHOOK_BASE)" \
  --signin-port "$(setting_port NUVO_SIGNIN_HOST)" --web-port "$(setting_port NUVO_WEB_HOST)" \
  "${standin_args[@]}" >"$standin_log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "nuvo-standin: API" "$standin_log" 2>/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$standin_log"; exit 1; }
  sleep 0.1
done
export SSL_CERT_FILE=$out/standin-ca.pem
export NUVO_WEBVIEW_TRUST_CERT=$out/standin-cert.pem
