"""The network lab's parts, one job to a module (lab/lab.py is the command that runs them).

  report_line   the stamped report line: its stamp's forms, read and written (also read by
                docs/check-start-here.py and the explainer's checks)
  config        Lab: what one run of the lab was asked for, and what it measured
  errors        LabError (the lab itself failed) and Failure (a scenario failed)
  world         the healthy internet, built from the build's probes.json, and a scenario's
                changes to it
  certs         the lab CA and the server certificates
  etc           the client's /etc files (resolv.conf, hosts, trust store) and their mounts
  roots         other roots the binary may run in (minimal, Debian 11)
  netns         the client, gateway and server namespaces, checked to be isolated
  labd_config   labd's configuration file, from a world
  requests      what labd received, held against what a scenario says it must have
  expect        the expected lines, matched against a report, and the failure messages
  checks        one run held against its scenario (exit, streams, stamps, log file, doc)
  explain_check network-checker-explain held to each scenario's diagnosis
  runner        one scenario, or each of its cases, set up, run and checked
"""
