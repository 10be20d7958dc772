#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: marvik_rollback
short_description: Put a recorded revision of a marvik deployment back on a host
version_added: "1.3.0"
description:
  - Runs C(marvik rollback --detailed-exitcode --output json) as the service
    account. The containers and the pod of revision I(to) of the deployment come
    back, each container on the image ID that revision recorded, through the same
    walk as C(marvik create --rollback) (lock, health wait, the units of before
    back on a failure). marvik records the rollback as a new revision.
  - C(changed) comes from marvik's exit status (2 changed, 0 nothing to do).
  - In check mode C(marvik rollback --dry-run) runs, which changes nothing.
  - A revision that the store does not have, that ran in the other mode, or
    whose image is no longer on the host fails the task before anything is
    changed, with marvik's message.
  - Run it as the account that owns the containers (for example with
    C(become_user)); marvik refuses to run as root.
options:
  name:
    description:
      - The deployment, as C(marvik create --name) recorded it.
      - Exactly one of I(name) and I(path) is required.
    type: str
  path:
    description:
      - A document on the managed host whose file name (without its extension)
        names the deployment, passed as C(--config).
      - Exactly one of I(name) and I(path) is required.
    type: path
  to:
    description:
      - The revision to put back. Unset, marvik's default applies, the last good
        revision before the newest.
    type: int
  wait_timeout:
    description:
      - Seconds a container with a health check may take to become healthy,
        passed as C(--wait-timeout); from 1 to 86400.
    type: int
  without_systemd:
    description:
      - Run with C(--withoutSystemd) (direct mode), the mode the revision ran in.
    type: bool
    default: false
  marvik_path:
    description:
      - The marvik program, a name looked up on C(PATH) or a path.
    type: str
    default: marvik
requirements:
  - marvik with the rollback command on the managed host, run as the service account
notes:
  - Supports check mode.
author:
  - marvik maintainers (!UNKNOWN)
seealso:
  - module: marvik.marvik.marvik_document
  - module: marvik.marvik.marvik_status
'''

EXAMPLES = r'''
- name: Put revision 3 of the web deployment back
  become: true
  become_user: containeruser
  marvik.marvik.marvik_rollback:
    name: web
    to: 3

- name: Go back to the last good revision before the newest
  become: true
  become_user: containeruser
  marvik.marvik.marvik_rollback:
    path: /home/containeruser/web.yaml
    wait_timeout: 120
'''

RETURN = r'''
report:
  description:
    - marvik's JSON report of C(rollback) (C(command) is C(rollback)); see
      schema/marvik-report.schema.json in marvik's sources.
  returned: when marvik printed a report
  type: dict
units:
  description: Each unit of the report with its name, path and action.
  returned: when marvik printed a report
  type: list
  elements: dict
deployment:
  description:
    - The deployment's name and its revisions around the rollback.
    - I(revision_before) is its last good revision before the task,
      I(revision) the last good one after it (the rollback's own revision
      when it succeeded; in check mode the one before), I(recorded) the
      revision the rollback was recorded as (null in check mode).
    - The numbers are null when the host's marvik cannot list the history.
  returned: always
  type: dict
  sample: {"name": "web", "revision_before": 5, "revision": 6, "recorded": 6}
cmd:
  description: The marvik command lines that ran, in order.
  returned: always
  type: list
  elements: str
stderr:
  description: marvik's log lines of the rollback.
  returned: when marvik ran
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.marvik.marvik.plugins.module_utils.marvik import (
    Marvik, deployment_name, exit_text, report_units, revisions_after)

ARGUMENT_SPEC = dict(
    name=dict(type='str'),
    path=dict(type='path'),
    to=dict(type='int'),
    wait_timeout=dict(type='int'),
    without_systemd=dict(type='bool', default=False),
    marvik_path=dict(type='str', default='marvik'),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=[('name', 'path')],
        required_one_of=[('name', 'path')],
        supports_check_mode=True,
    )
    p = module.params
    result = dict(changed=False, cmd=[])
    marvik = Marvik(module, p['marvik_path'], p['without_systemd'])
    result['cmd'] = marvik.commands
    if not marvik.has_command('rollback'):
        module.fail_json(msg='the marvik at %s has no rollback command; install a newer marvik'
                         % marvik.binary, **result)
    name = deployment_name(p['name'], p['path'], False)
    before = marvik.revisions(name)
    last_good = before[0] if before else None
    result['deployment'] = dict(name=name, revision_before=last_good, revision=last_good,
                                recorded=None)
    args = ['rollback', '--detailed-exitcode']
    args += ['--name', p['name']] if p['name'] else ['--config', p['path']]
    if p['to'] is not None:
        if p['to'] < 1:
            module.fail_json(msg='to: %d is no revision number' % p['to'], **result)
        args += ['--to', str(p['to'])]
    if p['wait_timeout'] is not None:
        if not 1 <= p['wait_timeout'] <= 86400:
            module.fail_json(msg='wait_timeout: %d is not from 1 to 86400 seconds'
                             % p['wait_timeout'], **result)
        args += ['--wait-timeout', str(p['wait_timeout'])]
    if module.check_mode:
        args.append('--dry-run')
    rc, report, out, err = marvik.report(args)
    result['stderr'] = err
    if report is not None:
        result['report'] = report
        result['units'] = report_units(report)
    if not module.check_mode:
        result['deployment'].update(revisions_after(marvik, name, before, report))
    if rc not in (0, 2) or report is None or report.get('result') != 'ok':
        error = (report or {}).get('error') or {}
        msg = 'marvik rollback%s failed' % (' --dry-run' if module.check_mode else '')
        msg += ': %s' % (error.get('message') or err.strip() or out.strip() or exit_text(rc))
        result['changed'] = bool((report or {}).get('changed'))
        module.fail_json(msg=msg, rc=rc, **result)
    result['changed'] = rc == 2
    module.exit_json(**result)


if __name__ == '__main__':
    main()
