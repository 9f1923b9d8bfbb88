# Sourced by the benchmark scripts that start "apihost serve".
# serve_listen READY_FILE PID LOG: prints the address serve listens on once its
# ready file names that pid; exits 1 with serve's log when serve ends first or
# is not ready within 20 seconds.
serve_listen() {
  for _ in $(seq 200); do
    if grep -q "\"pid\":$2[,}]" "$1" 2>/dev/null; then
      sed -n 's/.*"listen":"\([^"]*\)".*/\1/p' "$1"
      return 0
    fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "serve did not start: $(cat "$3")" >&2
  exit 1
}
