#!/usr/bin/env bats
load helpers
load workflow_helpers

@test "scratch" {
    quadlet_root_prepare
    fake_image img:1
    write_config <<'Y'
init:
  vars:
    port: "8080"
containers:
  web:
    image: img:1
    ports: ["{port}:80"]
    env:
      db_host: x
    podmanArgs: --userns=keep-id --network=host
Y
    run_marvik --log-level debug create --config app.yaml
    echo "status=$status" >/tmp/scr/out
    echo "$output" >>/tmp/scr/out
    calls >>/tmp/scr/out
    cat $QUADLET_ROOT/web.container >>/tmp/scr/out
}
