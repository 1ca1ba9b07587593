# SPDX-License-Identifier: ISC
# Shared by the scripts in scripts/: package installation, the private Debian 13 source list,
# and the build. Source it; it defines functions and changes nothing by itself.

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# How long to wait for another apt or dpkg (unattended upgrades, a second terminal) to let go of
# its locks, in seconds.
apt_lock_timeout=1800

# Prints which process holds a lock on the file ("apt-get (process 1234)"), or fails when none
# does. apt and dpkg lock with fcntl, and /proc/locks lists such locks by device and inode.
lock_holder()
{
    local major minor inode pid
    read -r major minor inode < <(stat -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 1
    pid=$(awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
        '$2 != "->" && $6 == id { print $5; exit }' /proc/locks)
    [ -n "$pid" ] || return 1
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "another program") (process $pid)"
}

# Waits while another process holds a lock on any of the named files, saying once on standard
# error what it waits for; fails once apt_lock_timeout has passed.
wait_for_locks()
{
    local deadline=$((SECONDS + apt_lock_timeout)) said= file holder
    while :; do
        holder=
        for file in "$@"; do
            holder=$(lock_holder "$file") && break
        done
        [ -n "$holder" ] || return 0
        if [ -z "$said" ]; then
            echo "bootstrap: waiting for $holder, which holds $file" >&2
            said=1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "bootstrap: gave up after $apt_lock_timeout s: $holder still holds $file; try again once it is done" >&2
            return 1
        fi
        sleep 1
    done
}

# The machine's apt-get, as root, once no other apt or dpkg holds the locks it takes. apt-get
# update takes the lists' lock, which apt has no option to wait for; apt-get install takes dpkg's
# and the archives', and waits for dpkg's itself should another program take it in between.
system_apt()
{
    if [ "$1" = update ]; then
        wait_for_locks /var/lib/apt/lists/lock
    else
        wait_for_locks /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/cache/apt/archives/lock
    fi || return 1
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" "$@"
}

# Installs, from the machine's own package sources, whichever of the named packages are missing.
ensure_packages()
{
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! compgen -G "/var/lib/apt/lists/*_Packages*" > /dev/null; then
        system_apt update
    fi
    system_apt install -y --no-install-recommends "${missing[@]}" \
        || { system_apt update && system_apt install -y --no-install-recommends "${missing[@]}"; }
}

# apt, pointed at a source list of our own in .cache/apt that names Debian 13 ("trixie").
# The machine's own apt sources and package lists are never touched. apt checks the archive's
# signatures against Debian's keyring, and every file it fetches against the signed index. A
# second bootstrap of the same clone waits here for the first to let go of the private locks.
trixie_apt()
{
    local apt_dir=$root/.cache/apt
    wait_for_locks "$apt_dir/lists/lock" "$apt_dir/cache/archives/lock" || return 1
    apt-get \
        -o Dir::Etc::sourcelist="$apt_dir/sources.list" \
        -o Dir::Etc::sourceparts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" \
        -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

# Prints the address of the Debian archive that the machine's own apt sources name for its
# release (a local or company mirror as much as Debian's own), or fails saying where it looked:
#   debian_archive [APT-FOLDER [CODENAME]]   (default: /etc/apt and the release's codename)
# Both source formats count: deb822 stanzas in sources.list.d/*.sources, and one-line entries in
# sources.list and sources.list.d/*.list. The security archive, whose suite is CODENAME-security,
# holds no other release and is passed over.
debian_archive()
{
    local apt=${1:-/etc/apt} codename=${2:-}
    [ -n "$codename" ] || codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    local found
    found=$(
        {
            for file in "$apt"/sources.list.d/*.sources; do
                [ -f "$file" ] && awk -v codename="$codename" '
                    function flush() {
                        if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " codename " ") && uris != "")
                            { split(uris, first, " "); print first[1] }
                        types = suites = uris = enabled = ""
                    }
                    /^[ \t]*#/ { next }
                    /^[ \t]*$/ { flush(); next }
                    { key = tolower($1); sub(/^[^:]*:[ \t]*/, ""); value = $0 }
                    key == "types:" { types = value }
                    key == "uris:" { uris = value }
                    key == "suites:" { suites = value }
                    key == "enabled:" { enabled = tolower(value) }
                    END { flush() }' "$file"
            done
            for file in "$apt"/sources.list "$apt"/sources.list.d/*.list; do
                [ -f "$file" ] && awk -v codename="$codename" '
                    $1 != "deb" { next }
                    { field = 2 }
                    $2 ~ /^\[/ { while (field <= NF && $field !~ /\]$/) field++; field++ }
                    $(field + 1) == codename { print $field; exit }' "$file"
            done
        } | head -n 1
    )
    if [ -z "$found" ] || [ -z "$codename" ]; then
        echo "bootstrap: no Debian archive for '${codename:-?}' in $apt/sources.list or $apt/sources.list.d/; add the one this machine uses" >&2
        return 1
    fi
    echo "${found%/}"
}

# Fetches the package lists for the private source list, once per bootstrap run. It names Debian
# 13 on the archive the machine already uses.
trixie_update()
{
    [ -n "${trixie_updated:-}" ] && return 0
    local apt_dir=$root/.cache/apt archive
    archive=$(debian_archive) || return 1
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat > "$apt_dir/sources.list" <<LIST
deb [signed-by=$keyring] $archive trixie main
deb-src [signed-by=$keyring] $archive trixie main
LIST
    trixie_apt update
    trixie_updated=1
}

# Configures one CMake preset the first time, then builds it: build_preset NAME [build arguments...]
# The build folder's own rules configure again whenever a CMake file changes. Presets are found
# from the clone's top folder, so this works from any folder; a build made against a JUCE tree
# other than the pinned one says so.
build_preset()
{
    local preset=$1; shift
    local folder=$root/build
    [ "$preset" = release ] || folder=$root/build-$preset
    if [ ! -f "$folder/build.ninja" ]; then
        ( cd "$root" && cmake --preset "$preset" ) > "$root/.cache/configure-$preset.log" 2>&1 \
            || { cat "$root/.cache/configure-$preset.log"; return 1; }
    fi
    local juce
    juce=$(sed -n 's/^VELMORA_JUCE_DIR:PATH=//p' "$folder/CMakeCache.txt" 2>/dev/null)
    if [ -n "$juce" ] && [ "$juce" != "$root/.cache/juce" ]; then
        echo "building $folder with the JUCE tree at $juce, not the pinned one in .cache/juce" >&2
    fi
    ( cd "$root" && cmake --build --preset "$preset" "$@" )
}
