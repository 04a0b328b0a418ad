# Sourced by stage.sh and layer.sh. mount_images IMAGES DIR mounts each layer
# image of IMAGES (colon-separated, topmost first) read-only under DIR and
# sets $layers to their upper/ directories, in order, each followed by ":",
# ready to stand before the rest of an overlay's lowerdir.
mount_images() {
  layers=
  n=0
  for img in $(echo "$1" | tr : ' '); do
    n=$((n + 1))
    mkdir "$2/image$n"
    mount -o loop,ro "$img" "$2/image$n"
    layers="$layers$2/image$n/upper:"
  done
}
