#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: marvik_status
short_description: Compare a host with a marvik document and return the result as facts
version_added: "1.0.0"
description:
  - Runs C(marvik status --config FILE --output json) as the service account and
    returns its JSON document as the fact C(marvik_status), for drift checks
    across a fleet. Nothing on the host is changed.
  - marvik's exit status 2 (the host differs from the document) is not a failure;
    it is returned as I(in_sync=false). Status 1 (marvik cannot read the host or
    the document) fails the task.
  - Needs a marvik that has the C(status) command; the task fails with a clear
    message otherwise.
options:
  path:
    description:
      - Path of the document on the managed host.
      - Exactly one of I(path) and I(content) is required.
    type: path
  content:
    description:
      - The document's text, written to a temporary file of mode C(0600) in a
        folder of mode C(0700) that is removed when the task ends.
      - Exactly one of I(path) and I(content) is required.
    type: str
  name:
    description:
      - The deployment whose revisions the status reads (what its last good
        revision left over, and the current revision in the facts), passed as
        C(--name).
      - Unset, the document's file name without its extension; with I(content),
        C(document), as M(marvik.marvik.marvik_document) names it.
      - Passed only to a marvik that offers C(status --name); set on one without
        it, the task fails.
    type: str
    version_added: "1.3.0"
  without_systemd:
    description:
      - Compare with what C(--withoutSystemd) would run (direct mode).
    type: bool
    default: false
  fail_on_drift:
    description:
      - Fail the task when the host differs from the document.
    type: bool
    default: false
  marvik_path:
    description:
      - The marvik program, a name looked up on C(PATH) or a path.
    type: str
    default: marvik
requirements:
  - marvik with the status command on the managed host, run as the service account
notes:
  - Supports check mode; it changes nothing either way. In check mode on a host
    without marvik (not installed yet) the task is skipped with a message.
author:
  - marvik maintainers (!UNKNOWN)
seealso:
  - module: marvik.marvik.marvik_document
'''

EXAMPLES = r'''
- name: Compare every host with its document
  become: true
  become_user: containeruser
  marvik.marvik.marvik_status:
    path: /home/containeruser/web.yaml

- name: Say which revision each host runs
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} runs revision {{ marvik_status.deployment.revision }}"

- name: Name the hosts that drifted
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} differs: {{ marvik_status.rows | selectattr('drift') | map(attribute='name') | list }}"
  when: not marvik_status.in_sync
'''

RETURN = r'''
ansible_facts:
  description: Facts set by the module.
  returned: success
  type: complex
  contains:
    marvik_status:
      description:
        - marvik's status document (format_version, config, mode, in_sync, one row per
          pod and container with its drift, not_in_document).
        - Its C(deployment) holds the deployment's C(name), C(revision) (the last
          good revision, null before the first), C(newest) (the newest revision,
          also a failed one) and C(unfinished) (a run that ended without its
          mark). A marvik whose status does not report it has them read from
          C(marvik history), and C(unfinished) is null.
      type: dict
      returned: success
revision:
  description:
    - The deployment's current revision, its last good one (null before the first,
      and with a marvik that keeps no revisions).
  returned: success
  type: int
  version_added: "1.3.0"
in_sync:
  description: Whether the host matches the document (marvik's exit status 0).
  returned: success
  type: bool
drift:
  description: The names of the rows that differ from the document.
  returned: success
  type: list
  elements: str
cmd:
  description: The marvik command line that ran.
  returned: always
  type: list
  elements: str
stderr:
  description: marvik's log lines.
  returned: when marvik ran
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.marvik.marvik.plugins.module_utils.marvik import (
    Marvik, PrivateDocument, deployment_name, exit_text)

ARGUMENT_SPEC = dict(
    path=dict(type='path'),
    content=dict(type='str'),
    name=dict(type='str'),
    without_systemd=dict(type='bool', default=False),
    fail_on_drift=dict(type='bool', default=False),
    marvik_path=dict(type='str', default='marvik'),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=[('path', 'content')],
        required_one_of=[('path', 'content')],
        supports_check_mode=True,
    )
    p = module.params
    result = dict(changed=False, cmd=[])
    marvik = Marvik(module, p['marvik_path'], p['without_systemd'], allow_missing=module.check_mode)
    result['cmd'] = marvik.commands
    if marvik.binary is None:
        module.exit_json(skipped=True, msg='%s; nothing to compare until marvik is installed'
                         % marvik.missing, **result)
    document = None
    try:
        if p['content'] is not None:
            document = PrivateDocument(p['content'], module.tmpdir)
            config = document.path
        else:
            config = p['path']
        args = ['status', '--config', config]
        if p['name']:
            if not marvik.supports(['status'], '--name'):
                module.fail_json(msg='name: the marvik at %s has no status --name' % marvik.binary,
                                 **result)
            args += ['--name', p['name']]
        rc, report, out, err = marvik.report(args)
    finally:
        if document is not None:
            document.close()
    result['stderr'] = err
    if rc not in (0, 2) or report is None:
        if not marvik.has_command('status'):
            module.fail_json(msg='the marvik at %s has no status command; install a newer marvik'
                             % marvik.binary, rc=rc, **result)
        module.fail_json(msg='marvik status failed (%s): %s'
                         % (exit_text(rc), (err.strip() or out.strip())[-2000:]), rc=rc, stdout=out,
                         **result)
    rows = report.get('rows') or []
    result['in_sync'] = rc == 0
    result['drift'] = [r.get('name') for r in rows if r.get('drift')]
    # An older marvik's status does not tell; null: a deployment without a usable name.
    if 'deployment' not in report:
        name = deployment_name(p['name'], p['path'], p['content'] is not None)
        numbers = marvik.revisions(name)
        report['deployment'] = dict(name=name, revision=numbers[0] if numbers else None,
                                    newest=numbers[1] if numbers else None, unfinished=None)
    result['revision'] = (report['deployment'] or {}).get('revision')
    result['ansible_facts'] = {'marvik_status': report}
    if p['fail_on_drift'] and rc == 2:
        names = ', '.join(str(n) for n in result['drift']) or 'see marvik_status'
        module.fail_json(msg='the host differs from the document: %s' % names, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
