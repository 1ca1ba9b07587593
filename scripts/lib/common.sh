# SPDX-License-Identifier: ISC
# Shared by the scripts in scripts/: package installation, the private Debian 13 source list,
# and the build. Source it; it defines functions and changes nothing by itself.

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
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
        as_root apt-get update
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        || { as_root apt-get update \
             && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# apt, pointed at a source list of our own in .cache/apt that names Debian 13 ("trixie").
# The machine's own apt sources and package lists are never touched. apt checks the archive's
# signatures against Debian's keyring, and every file it fetches against the signed index.
trixie_apt()
{
    local apt_dir=$root/.cache/apt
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
