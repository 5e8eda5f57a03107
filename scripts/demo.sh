#!/usr/bin/env bash
# The launcher's main job on a local demo server: builds the headless front-end, publishes a
# small generated client on 127.0.0.1:8570 and runs one update run in an empty player folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build/main}
bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target oakhelm-update

demo=$root/out/demo
rm -rf "$demo"
mkdir -p "$demo/client" "$demo/server" "$demo/player"

# A small client: the game executable, settings, maps and textures.
cd "$demo/client"
mkdir -p system maps "textures/Öl und Wasser"
head -c 300000 /dev/urandom >system/l2.exe
printf '[Engine]\nLanguage=en\n' >system/l2.ini
for i in 1 2 3 4 5; do head -c $((i * 70000)) /dev/urandom >"maps/$i.unr"; done
seq 1 40000 >"textures/Öl und Wasser/sea.utx"

# files.xml and one .bz2 per file, as the publisher lays them out.
{
  printf '<files>\n<header timestamp="%x"/>\n' "$(date +%s)"
  find . -type f | sort | while read -r file; do
    file=${file#./}
    mkdir -p "$demo/server/$(dirname "$file")"
    bzip2 -c "$file" >"$demo/server/$file.bz2"
    element=file
    [ "$file" = system/l2.exe ] && element=critical
    printf '<%s path="%s" hash="%s" size="%s"/>\n' "$element" "${file//\//\\}" \
      "$(md5sum "$file" | cut -d' ' -f1)" "$(stat -c %s "$demo/server/$file.bz2")"
  done
  printf '</files>\n'
} >"$demo/server/files.xml"

# The update server: the static files and download.php under PHP's built-in server.
cp "$root/server/download.php" "$demo/server/"
php -S 127.0.0.1:8570 -t "$demo/server" >"$demo/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:8570/files.xml && break
  sleep 0.1
done

echo "Updating $demo/player from http://127.0.0.1:8570/"
cd "$demo/player"
"$build/src/cli/oakhelm-update"
echo
echo "A second run finds nothing to do:"
"$build/src/cli/oakhelm-update"
