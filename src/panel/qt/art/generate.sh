#!/bin/sh
# Renders the panel's artwork from its SVG sources (needs rsvg-convert from librsvg2-bin); the PNGs are committed.
set -eu
cd "$(dirname "$0")"
rsvg-convert icon.svg -w 32 -h 32 -o icon-32.png
rsvg-convert icon.svg -w 48 -h 48 -o icon-48.png
rsvg-convert icon-small.svg -w 16 -h 16 -o icon-16.png
rsvg-convert image1.svg -w 80 -h 60 -b '#c0c0c0' -o image1.png
