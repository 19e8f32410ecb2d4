#!/usr/bin/env bash
# The Debian package as a site gets it: made by cpack from this build, unpacked by dpkg into a
# scratch root (its own dpkg database, no container), and each part checked by the tool that
# uses it on a real machine: the program runs, man reads every page, systemd-analyze verifies
# the unit, bash completes from the completion script, the shipped config passes --check, and
# the maintainer scripts make and remove the service's user in a private copy of /etc.
# Usage: packageTest.sh BUILD-DIR WORK-DIR
set -euo pipefail
build=$(cd "$1" && pwd) work=$2
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/streamer_*_amd64.deb)
ls "$work"/package/streamer-dev_*_amd64.deb > /dev/null || fail "no -dev package"

# ---- what the package declares: its dependencies from dpkg-shlibdeps, the conffile
depends=$(dpkg-deb -f "$deb" Depends)
for needed in adduser libc6 libstdc++6 libfmt9 libpugixml1v5 libsqlite3-0 libpq5 libsrt1.5-openssl librist4 libspdlog1.10-fmt9 libdate-tz3 procps; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done
mkdir "$work/control" && dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/streamer/serve.toml ] || fail "conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script is not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

# ---- unpacked by dpkg into a scratch root with a database of its own
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --unpack "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --unpack"; }
dpkg --root="$root" -L streamer | sort > "$work/files"
for file in /usr/bin/streamer /etc/streamer/serve.toml /usr/lib/systemd/system/streamer-serve.service \
            /usr/share/bash-completion/completions/streamer /usr/share/streamer/prometheus/streamer-alerts.yml \
            /usr/share/streamer/grafana/streamer-dashboard.json /usr/share/man/man1/streamer.1.gz \
            /usr/share/man/man1/streamer-make.1.gz /usr/share/man/man1/streamer-inspect.1.gz \
            /usr/share/man/man1/streamer-play.1.gz /usr/share/man/man1/streamer-serve.1.gz \
            /usr/share/man/man1/streamer-schedule.1.gz; do
  grep -qx "$file" "$work/files" || fail "the package has no $file"
done
streamer=$root/usr/bin/streamer

# ---- the program: its version, commit and libraries
"$streamer" --version > "$work/version"
grep -qE '^streamer [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{12}(-dirty)?|unknown)\)$' "$work/version" ||
  fail "--version: $(head -1 "$work/version")"
for library in fmt pugixml SQLite libpq cpp-httplib 'toml++' nlohmann-json CLI11 spdlog libsrt librist; do
  grep -qE "^  $(printf '%s' "$library" | sed 's/+/\\+/g') [0-9]+(\.[0-9]+)+" "$work/version" || fail "--version names no $library"
done

# ---- man pages: read by man, each with every option of its command's --help
options_of() { "$streamer" "$@" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+(,--[a-z-]+)?' | tr ',' '\n' | sed 's/^ *//'; }
# A page of a subcommand with subcommands of its own (schedule import) shows theirs too.
for page in streamer streamer-make streamer-inspect streamer-play streamer-serve streamer-schedule:import; do
  commands=${page#*:}; page=${page%%:*}
  [ "$commands" = "$page" ] && commands=""
  text=$(MANWIDTH=200 man -l -P cat "$root/usr/share/man/man1/$page.1.gz" 2> "$work/man.err") || fail "man -l $page: $(cat "$work/man.err")"
  grep -q "^NAME" <<< "$text" || fail "$page(1) has no NAME"
  command=(${page//-/ })
  for nested in "" $commands; do
    for option in $(options_of "${command[@]:1}" $nested); do
      grep -qe "$option" <<< "$text" || fail "$page(1) does not show $option${nested:+ of $nested}"
    done
  done
done

# ---- the unit: ExecStart from the package's prefix, verified against the root's program and pages
unit=$root/usr/lib/systemd/system/streamer-serve.service
grep -qx 'ExecStart=/usr/bin/streamer serve --config /etc/streamer/serve.toml' "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
# The targets it names come from this machine's systemd, as they would on a site's.
cp -rn /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/" 2>/dev/null || cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
# So does the kill of ExecReload (procps, which the package depends on), where a merged /usr has it.
mkdir -p "$root/usr/bin" && cp -n "$(type -P kill)" "$root/usr/bin/kill"
[ -e "$root/bin" ] || ln -s usr/bin "$root/bin"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" streamer-serve.service > "$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify"; }

# ---- bash completion, sourced as bash-completion loads it
bash --norc --noprofile -c '
  set -euo pipefail
  source "$1"; shift
  complete -p streamer | grep -q -- "-F _streamer" || { echo "complete -p: $(complete -p streamer)"; exit 1; }
  words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _streamer; printf "%s\n" "${COMPREPLY[@]}"; }
  [ "$(words streamer se)" = serve ] || { echo "streamer se<TAB>: $(words streamer se)"; exit 1; }
  [ "$(words streamer play --backend op)" = opentv ] || { echo "--backend op<TAB>: $(words streamer play --backend op)"; exit 1; }
  [ "$(words streamer serve --ch)" = --check ] || { echo "serve --ch<TAB>: $(words streamer serve --ch)"; exit 1; }
  [ "$(words streamer sc)" = schedule ] || { echo "streamer sc<TAB>: $(words streamer sc)"; exit 1; }
  [ "$(words streamer schedule im)" = import ] || { echo "schedule im<TAB>: $(words streamer schedule im)"; exit 1; }
  streamer=$1; shift
  for subcommand in make inspect play serve "schedule import"; do
    offered=$(words streamer $subcommand --)
    for option in $("$streamer" $subcommand --help | grep -oE "^ +(-[a-z],)?--[a-z-]+(,--[a-z-]+)?" | tr , "\n" | sed "s/^ *//" | grep -- "^--"); do
      grep -qx -- "$option" <<< "$offered" || { echo "streamer $subcommand --<TAB> does not offer $option"; exit 1; }
    done
  done
' completion "$root/usr/share/bash-completion/completions/streamer" "$streamer" || fail "bash completion"

# ---- the shipped config, with its state folder made as postinst makes it, passes --check
state=$work/state
mkdir -p "$state/content" "$state/out"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# An unpacked package keeps its conffile beside the place it goes until dpkg configures it.
config=$root/etc/streamer/serve.toml.dpkg-new
[ -f "$config" ] || config=$root/etc/streamer/serve.toml
sed -e "s|^state_dir = \"/var/lib/streamer\"|state_dir = \"$state\"|" -e "s|127.0.0.1:8080|127.0.0.1:$port|" \
    "$config" > "$work/serve.toml"
grep -q "state_dir = \"$state\"" "$work/serve.toml" || fail "the shipped config has no state_dir line to point elsewhere"
check=$("$streamer" serve --check --config "$work/serve.toml") || fail "the shipped config fails --check: $check"
[[ $check == "ok "* ]] || fail "--check: $check"
[[ $check == *"$state/asrun.db"* ]] || fail "the record is not in the state folder: $check"

# ---- the maintainer scripts, in a mount namespace with a copy of /etc and an empty /var/lib and
# /run (so that no systemd of this machine is told), as root only
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the maintainer scripts are not run"
else
  cp -a /etc "$work/etc" && mkdir -p "$work/varlib" "$work/run"
  unshare --mount --propagation private bash -c '
    set -euo pipefail
    mount --bind "$1/etc" /etc && mount --bind "$1/varlib" /var/lib && mount --bind "$1/run" /run
    control=$1/control
    ! getent passwd streamer > /dev/null || { echo "a user streamer is there before the install"; exit 1; }
    "$control/postinst" configure
    getent passwd streamer | grep -q ":/var/lib/streamer:" || { echo "postinst made no user streamer"; exit 1; }
    for folder in /var/lib/streamer /var/lib/streamer/content /var/lib/streamer/out; do
      [ "$(stat -c %U "$folder")" = streamer ] || { echo "$folder is not the service user'"'"'s"; exit 1; }
    done
    "$control/postinst" configure   # an upgrade runs it again
    [ "$(getent passwd | grep -c "^streamer:")" = 1 ] || { echo "postinst made the user twice"; exit 1; }
    touch /var/lib/streamer/asrun.db
    "$control/prerm" remove && "$control/postrm" remove
    getent passwd streamer > /dev/null || { echo "a remove took the user"; exit 1; }
    "$control/postrm" purge
    ! getent passwd streamer > /dev/null || { echo "purge left the user"; exit 1; }
    ! getent group streamer > /dev/null || { echo "purge left the group"; exit 1; }
    [ -f /var/lib/streamer/asrun.db ] && [ ! -d /var/lib/streamer/content ] ||
      { echo "purge must keep the record and remove the empty folders"; exit 1; }
  ' scripts "$work" || fail "maintainer scripts"
fi
rm -rf "$work"
echo "the package passed"
