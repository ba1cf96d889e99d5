#!/usr/bin/env bash
# Makes a new game directory from the template in scripts/new-game/: metadata,
# app/main.rb with a commented tick, a sprite, a sound and a test file.
#   scripts/new-game.sh DIR [TITLE]
# The game id is DIR's name (lower case, letters, digits, - and _); the title
# defaults to it. Then: build/korvane DIR
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "${1#-}" != "$1" ]; then
  echo "usage: scripts/new-game.sh DIR [TITLE]" >&2
  exit 2
fi
template="$(cd "$(dirname "$0")" && pwd)/new-game"
dir=$1
if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
  echo "new-game: $dir already exists and is not empty; nothing was changed." >&2
  exit 1
fi

name=$(basename "$dir")
gameid=$(printf '%s' "$name" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9_-')
if [ -z "$gameid" ]; then
  echo "new-game: cannot make a game id from '$name': use letters or digits in the directory name." >&2
  exit 1
fi
title=${2:-$name}
case "$title" in
  *$'\n'*) echo "new-game: the title must be one line." >&2; exit 1 ;;
esac

mkdir -p "$dir"
cp -R "$template"/. "$dir"/
metadata="$dir/metadata/game_metadata.txt"
# sed's replacement text needs its own characters escaped.
escaped_title=$(printf '%s' "$title" | sed 's/[&|\\]/\\&/g')
sed -i -e "s|^gameid=.*|gameid=$gameid|" -e "s|^gametitle=.*|gametitle=$escaped_title|" "$metadata"

echo "Made $dir (game id $gameid, title \"$title\")."
echo "Run it:       build/korvane $dir"
echo "Test it:      build/korvane $dir --test tests/main_test.rb"
echo "Ship it:      scripts/package.sh $dir"
