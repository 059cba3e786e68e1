#!/usr/bin/env bash
# scripts/package end to end: the portable folder of build N, configured for an update server
# that the archive replica plays from the update set of build N+1, updates itself with
# belvora-cli and afterwards finds nothing newer; the user's installation settings stay.
set -euo pipefail
root=${1:?project root}
build=${2:?build folder}
tmp=$(mktemp -d)
replica=""
trap '[ -n "$replica" ] && kill "$replica" 2>/dev/null; rm -rf "$tmp"' EXIT

openssl genpkey -algorithm ed25519 -out "$tmp/key.pem" 2>/dev/null
mkdir -p "$tmp/next/update"
"$build/tools/archive-replica/archive-replica" --https --ca-out "$tmp/ca.pem" \
  --update-set "$tmp/next/update" >"$tmp/url" &
replica=$!
for _ in $(seq 100); do [ -s "$tmp/url" ] && break; sleep 0.1; done
url=$(head -n 1 "$tmp/url")

"$root/scripts/package" --no-build --build-dir "$build" --version 1.0.0.1 --out "$tmp/old" >/dev/null
"$root/scripts/package" --no-build --build-dir "$build" --version 1.0.0.2 --out "$tmp/next" \
  --update "$tmp/key.pem" --update-url "$url" --description "Сборка 2" >/dev/null

mkdir -p "$tmp/app" "$tmp/expected"
tar -xzf "$tmp/old/belvora-loader-1.0.0.1-linux-x86_64.tar.gz" -C "$tmp/app"
tar -xzf "$tmp/next/belvora-loader-1.0.0.2-linux-x86_64.tar.gz" -C "$tmp/expected"
app="$tmp/app/belvora-loader-1.0.0.1-linux-x86_64"
expected="$tmp/expected/belvora-loader-1.0.0.2-linux-x86_64"
for file in example.belvora_loto.BelvoraLoader.desktop belvora-loader.svg icons/16.png icons/256.png \
  install.sh belvora-loader.portable README.md belvora-loader belvora-cli; do
  [ -e "$app/$file" ] || { echo "missing $file in the portable folder"; exit 1; }
done
public_key=$(openssl pkey -in "$tmp/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
printf '[Installation]\nUpdateUrl=%s\nUpdatePublicKey=%s\nCaFile=%s\n' "$url" "$public_key" \
  "$tmp/ca.pem" >"$app/belvora-loader.cfg"
cp "$app/belvora-loader.cfg" "$tmp/cfg.before"

offer=$("$app/belvora-cli" update)
grep -qx 'Текущая версия программы: 1.0.0.1' <<<"$offer" || { echo "$offer"; exit 1; }
grep -qx 'Новая версия программы: Сборка 2' <<<"$offer" || { echo "$offer"; exit 1; }
cmp -s "$app/belvora-cli" "$expected/belvora-cli" && { echo "installed without --yes"; exit 1; }

"$app/belvora-cli" update --yes >"$tmp/out" 2>&1 || { cat "$tmp/out"; exit 1; }
for file in belvora-loader belvora-cli README.md example.belvora_loto.BelvoraLoader.desktop icons/48.png; do
  cmp "$app/$file" "$expected/$file" || { echo "$file not updated"; exit 1; }
done
cmp "$app/belvora-loader.cfg" "$tmp/cfg.before" || { echo "installation settings changed"; exit 1; }
[ ! -e "$app/SelfUpdate" ] && [ ! -e "$app/SelfUpdates.inf" ] || { echo "leftovers"; exit 1; }

again=$("$app/belvora-cli" update)
[ "$again" = "Обновлений не найдено!" ] || { echo "$again"; exit 1; }
echo "package update: ok"
