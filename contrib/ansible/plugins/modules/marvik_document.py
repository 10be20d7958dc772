#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: marvik_document
short_description: Apply a marvik document (Podman Quadlet units or podman run) on a host
version_added: "1.0.0"
description:
  - Runs C(marvik create) (I(state=present)) or deletes the document's containers
    and pod (I(state=absent)) on the managed host, with C(--output json), and
    returns marvik's report.
  - Run it as the service account that owns the containers (for example with
    C(become_user)); marvik refuses to run as root. When C(XDG_RUNTIME_DIR) is
    not set, C(/run/user/UID) of the account is used, so that C(systemctl --user)
    reaches the account's manager.
  - C(changed) is marvik's own verdict from the report; with I(keep_unchanged) an
    unchanged document applied again reports C(changed=false) and restarts nothing.
  - The document is checked with C(marvik validate) first (see I(validate)); a
    document with errors fails the task with the findings before anything is done.
  - In check mode C(marvik create --dry-run) runs, which touches nothing, and the
    task says whether the real run would change anything. For I(state=absent)
    the task looks up which of the document's containers, units and pod exist
    and deletes nothing.
  - In check mode on a host without marvik (not installed yet, for example by
    the role M(marvik.marvik.marvik_host) in the same run) the document is not
    checked. I(state=present) reports C(changed=true) and says that the document
    would be applied once marvik is installed; I(state=absent) looks up what it
    would delete as above. Outside check mode a missing marvik fails the task.
  - In diff mode each unit's unified diff is returned (the new text against the
    file on disk) and, without systemd, the podman command line of each container;
    for I(state=absent) the text of each unit that is (or would be) removed.
options:
  path:
    description:
      - Path of the document on the managed host.
      - Exactly one of I(path) and I(content) is required.
    type: path
  content:
    description:
      - The document's text. It is written to a temporary file of mode C(0600) in a
        folder of mode C(0700) that is removed when the task ends.
      - Exactly one of I(path) and I(content) is required.
    type: str
  state:
    description:
      - C(present) runs C(marvik create).
      - C(absent) runs C(marvik delete container) for the document's containers that
        exist (as containers or units) and then C(marvik delete pod) for its pod when
        it exists. The names come from the document read with PyYAML on the host
        (init.vars filled in for the containers, as marvik does); without PyYAML,
        from the report of a C(marvik create --dry-run).
    type: str
    choices: [present, absent]
    default: present
  keep_unchanged:
    description:
      - Pass C(--keep-unchanged), so that a service whose unit text is unchanged and
        that is active is left running.
    type: bool
    default: true
  rollback:
    description:
      - Pass C(--rollback), so that a failed run restores the units and containers
        that were there before it.
      - When not set, C(--rollback) is passed if the marvik on the host offers it
        (C(marvik create --help) lists it) and left out otherwise; the result's
        I(rollback_used) tells which.
      - C(true) on a marvik without the option fails the task before anything is done.
      - Never passed to a dry run (check mode).
    type: bool
  start_together:
    description:
      - Pass C(--start-together). The task fails before anything is done when the
        marvik on the host does not offer the option.
    type: bool
    default: false
  wait_timeout:
    description:
      - Seconds a container with a health check (its document's C(health)) may take
        to become healthy, passed as C(--wait-timeout); from 1 to 86400.
      - Unset, marvik's default applies, the check's start period plus retries times
        its interval, plus 30 seconds.
      - The task fails before anything is done when the marvik on the host does not
        offer C(create --wait-timeout).
      - Ignored with I(state=absent).
    type: int
    version_added: "1.2.0"
  name:
    description:
      - The deployment whose revision the run records, passed as C(--name).
      - Unset, the document's file name without its extension (C(app) for
        C(/srv/app.yaml)); with I(content), C(document).
      - Passed only to a marvik that offers C(create --name); set on one without
        it, the task fails before anything is done.
    type: str
    version_added: "1.2.0"
  prune:
    description:
      - Pass C(--prune), so that the containers and the pod of the deployment's last
        good revision that the document no longer names are removed once everything
        else has started.
      - The task fails before anything is done when the marvik on the host does not
        offer the option.
    type: bool
    default: false
    version_added: "1.2.0"
  ignore:
    description:
      - Containers of the document to leave alone (C(--ignore)). With I(state=absent)
        they are not deleted either.
    type: list
    elements: str
    default: []
  update:
    description:
      - Containers to update (C(--update)); an existing pod is then kept.
    type: list
    elements: str
    default: []
  without_systemd:
    description:
      - Run with C(--withoutSystemd) (direct mode, plain C(podman run), no units).
    type: bool
    default: false
  validate:
    description:
      - Run C(marvik validate) first and fail with its findings when the document has
        an error. Warnings are returned in I(findings) and shown as task warnings.
    type: bool
    default: true
  secrets:
    description:
      - Podman secrets of the document, a mapping of secret name to its value (text),
        for example from Ansible Vault.
      - Handed to C(marvik create --secrets-file -) on standard input as a YAML
        mapping (every value quoted), also in check mode, whose dry run reads it.
        The values never appear on a command line or in the result.
      - marvik creates a secret that does not exist, leaves one with the same value
        alone and replaces one whose value differs, restarting the containers that
        use it; I(secrets_replaced) names those replaced.
      - Ignored with I(state=absent). Empty or unset, no C(--secrets-file) is passed.
      - The task fails before anything is done when the marvik on the host does
        not offer C(create --secrets-file).
    type: dict
    version_added: "1.1.0"
  marvik_path:
    description:
      - The marvik program, a name looked up on C(PATH) or a path.
    type: str
    default: marvik
requirements:
  - marvik on the managed host, run as a non-root service account
  - PyYAML on the managed host for I(state=absent) (else a dry run is used to find the names)
notes:
  - Supports check mode and diff mode.
  - The options I(rollback), I(start_together), I(secrets) and I(wait_timeout) need
    a marvik that offers C(create --rollback), C(create --start-together),
    C(create --secrets-file) and C(create --wait-timeout).
author:
  - marvik maintainers (!UNKNOWN)
seealso:
  - module: marvik.marvik.marvik_status
'''

EXAMPLES = r'''
- name: Apply the web document as the service account
  become: true
  become_user: containeruser
  marvik.marvik.marvik_document:
    path: /home/containeruser/web.yaml

- name: Apply a document given inline, leaving the worker alone
  become: true
  become_user: containeruser
  marvik.marvik.marvik_document:
    content: |
      containers:
        web:
          image: registry.example.com/team/web:1.4
          ports: ['18080:8080']
          serviceArgs: httpd -f -p 8080 -h /www
    ignore: [worker]

- name: Remove what the document made
  become: true
  become_user: containeruser
  marvik.marvik.marvik_document:
    path: /home/containeruser/web.yaml
    state: absent

- name: Apply a document whose database password comes from Ansible Vault
  become: true
  become_user: containeruser
  marvik.marvik.marvik_document:
    path: /home/containeruser/shop.yaml
    secrets:
      db-password: "{{ vault_db_password }}"

- name: Run the containers with podman directly, no units
  become: true
  become_user: containeruser
  marvik.marvik.marvik_document:
    path: /home/containeruser/web.yaml
    without_systemd: true
'''

RETURN = r'''
report:
  description:
    - marvik's JSON report of C(create) (of C(create --dry-run) in check mode);
      see schema/marvik-report.schema.json in marvik's sources.
  returned: state is present and marvik printed a report
  type: dict
  sample: {"format_version": "1.0", "command": "create", "dry_run": false, "mode": "systemd",
           "init_commands": [], "pod": null, "containers": [], "images_pulled": [],
           "secrets_created": [], "changed": true, "rolled_back": false,
           "started_together": false, "result": "ok"}
reports:
  description: The reports of C(delete container) and C(delete pod), in the order they ran.
  returned: state is absent
  type: list
  elements: dict
removed:
  description: The containers and the pod that were (in check mode, would be) deleted.
  returned: state is absent
  type: dict
  sample: {"containers": ["web"], "pod": null}
units:
  description: Each unit of the report with its name, path and action (created, replaced, unchanged, removed).
  returned: state is present and marvik printed a report
  type: list
  elements: dict
  sample: [{"name": "web", "path": "/etc/containers/systemd/users/1001/web.container", "action": "created"}]
findings:
  description: What C(marvik validate) found (file, line, column, severity, message).
  returned: when validate is true
  type: list
  elements: dict
cmd:
  description: The marvik command lines that ran, in order.
  returned: always
  type: list
  elements: str
stderr:
  description: marvik's log lines of the last command that ran.
  returned: when marvik ran
  type: str
secrets_replaced:
  description:
    - The secrets of I(secrets) whose value differed from the one on the host and
      that were (in check mode, would be) replaced; the containers that use them
      were restarted. Names only.
  returned: state is present and secrets were given
  type: list
  elements: str
  sample: ["db-password"]
  version_added: "1.1.0"
deployment:
  description:
    - The deployment's name and its revisions around the run, from the
      account's store (C(marvik history)).
    - I(revision_before) is its last good revision before the task, I(revision)
      the last good one after it, I(recorded) the revision this run was recorded
      as (null when nothing changed, and in check mode, where I(revision) is
      I(revision_before)). A failed run is recorded too, so I(recorded) is set
      while I(revision) stays the one before.
    - The numbers are null when the deployment has no such revision, or the
      host's marvik has no C(history) command.
  returned: state is present and marvik ran
  type: dict
  sample: {"name": "web", "revision_before": 2, "revision": 3, "recorded": 3}
  version_added: "1.3.0"
rollback_used:
  description: Whether C(--rollback) was passed.
  returned: state is present
  type: bool
rollback:
  description:
    - What the rollback after a failure did, per pod or container (the report's
      C(rollback) values, with I(rolled_back) true).
    - Each item has C(kind) (C(pod) or C(container)), C(name) and C(rollback)
      (C(restored), C(removed) or C(restore-failed)).
  returned: when marvik rolled back
  type: list
  elements: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.marvik.marvik.plugins.module_utils.marvik import (
    Marvik, PrivateDocument, exit_text, format_finding, names_from_report, names_from_text,
    parse_findings, quadlet_root, report_diffs, report_units, revisions_after, secrets_text,
    USERS_DIR)

ARGUMENT_SPEC = dict(
    path=dict(type='path'),
    content=dict(type='str'),
    state=dict(type='str', choices=['present', 'absent'], default='present'),
    keep_unchanged=dict(type='bool', default=True),
    rollback=dict(type='bool'),
    start_together=dict(type='bool', default=False),
    wait_timeout=dict(type='int'),
    name=dict(type='str'),
    prune=dict(type='bool', default=False),
    ignore=dict(type='list', elements='str', default=[]),
    update=dict(type='list', elements='str', default=[]),
    without_systemd=dict(type='bool', default=False),
    validate=dict(type='bool', default=True),
    secrets=dict(type='dict', no_log=True),
    marvik_path=dict(type='str', default='marvik'),
)


def validate(module, marvik, config, shown_as, result):
    rc, out, err = marvik.run(['validate', '--config', config], output_json=False)
    findings = parse_findings(out, shown_as)
    result['findings'] = findings
    errors = [f for f in findings if f['severity'] == 'error']
    if rc != 0 or errors:
        lines = [format_finding(f) for f in errors] or (out + err).strip().splitlines()
        result['stderr'] = err
        module.fail_json(msg='the document has errors:\n' + '\n'.join(lines), **result)
    for f in findings:
        if f['severity'] == 'warning':
            module.warn(format_finding(f))


def restored_lines(err):
    return [line for line in err.splitlines()
            if any(word in line.lower() for word in ('restor', 'rollback', 'roll back', 'rolled back'))]


def rolled_back(report):
    entries = [('pod', report.get('pod'))] + [('container', c) for c in report.get('containers') or []]
    return [dict(kind=kind, name=entry.get('name'), rollback=entry['rollback'])
            for kind, entry in entries if entry and 'rollback' in entry]


def fail_run(module, what, rc, report, out, err, result):
    result['stderr'] = err
    if report is None:
        module.fail_json(msg='%s printed no report (%s): %s'
                         % (what, exit_text(rc), (err.strip() or out.strip())[-2000:]),
                         rc=rc, stdout=out, **result)
    error = report.get('error') or {}
    msg = '%s failed' % what
    if error.get('step'):
        msg += ' at step "%s"' % error['step']
    msg += ': %s' % (error.get('message') or err.strip() or exit_text(rc))
    if report.get('rolled_back'):
        result['rollback'] = rolled_back(report)
    lines = restored_lines(err)
    if lines:
        msg += '\n' + '\n'.join(lines)
    result['changed'] = result.get('changed') or bool(report.get('changed'))
    module.fail_json(msg=msg, rc=rc, **result)


def secrets_input(module, marvik, result):
    """The text for --secrets-file -, or None when no secrets are given."""
    secrets = module.params['secrets']
    if not secrets:
        return None
    if not marvik.supports(['create'], '--secrets-file'):
        module.fail_json(msg='secrets: the marvik at %s has no create --secrets-file; '
                         'install a newer marvik' % marvik.binary, **result)
    try:
        return secrets_text(secrets)
    except ValueError as e:
        module.fail_json(msg='secrets: %s' % e, **result)


def present(module, marvik, config, result):
    p = module.params
    args = ['create', '--config', config]
    data = secrets_input(module, marvik, result)
    if data is not None:
        args += ['--secrets-file', '-']
    if p['ignore']:
        args += ['--ignore', ','.join(p['ignore'])]
    if p['update']:
        args += ['--update', ','.join(p['update'])]
    if p['keep_unchanged']:
        args.append('--keep-unchanged')
    if p['start_together']:
        if not marvik.supports(['create'], '--start-together'):
            module.fail_json(msg='start_together: the marvik at %s has no create --start-together'
                             % marvik.binary, **result)
        args.append('--start-together')
    if p['wait_timeout'] is not None:
        if not 1 <= p['wait_timeout'] <= 86400:
            module.fail_json(msg='wait_timeout: %d is not from 1 to 86400 seconds'
                             % p['wait_timeout'], **result)
        if not marvik.supports(['create'], '--wait-timeout'):
            module.fail_json(msg='wait_timeout: the marvik at %s has no create --wait-timeout'
                             % marvik.binary, **result)
        args += ['--wait-timeout', str(p['wait_timeout'])]
    deployment = p['name'] or os.path.splitext(os.path.basename(config))[0]
    if marvik.supports(['create'], '--name'):
        args += ['--name', deployment]
    elif p['name']:
        module.fail_json(msg='name: the marvik at %s has no create --name' % marvik.binary,
                         **result)
    if p['prune']:
        if not marvik.supports(['create'], '--prune'):
            module.fail_json(msg='prune: the marvik at %s has no create --prune' % marvik.binary,
                             **result)
        args.append('--prune')
    result['rollback_used'] = False
    if module.check_mode:
        args.append('--dry-run')
    elif p['rollback'] is not False:
        supported = marvik.supports(['create'], '--rollback')
        if p['rollback'] and not supported:
            module.fail_json(msg='rollback: the marvik at %s has no create --rollback; '
                             'set rollback: false or install a newer marvik' % marvik.binary,
                             **result)
        if supported:
            args.append('--rollback')
            result['rollback_used'] = True
    before = marvik.revisions(deployment)
    last_good = before[0] if before else None
    result['deployment'] = dict(name=deployment, revision_before=last_good, revision=last_good,
                                recorded=None)
    rc, report, out, err = marvik.report(args, data=data)
    if not module.check_mode:
        result['deployment'].update(revisions_after(marvik, deployment, before, report))
    result['stderr'] = err
    if report is not None:
        result['report'] = report
        result['units'] = report_units(report)
        if data is not None:
            result['secrets_replaced'] = list(report.get('secrets_replaced') or [])
        if module._diff:
            result['diff'] = report_diffs(report)
    if rc != 0 or report is None or report.get('result') != 'ok':
        fail_run(module, 'marvik create' + (' --dry-run' if module.check_mode else ''),
                 rc, report, out, err, result)
    result['changed'] = bool(report.get('changed'))


def not_installed(module, marvik, result):
    """Check mode without marvik: what can be said without running it."""
    try:
        secrets_text(module.params['secrets'] or {})
    except ValueError as e:
        module.fail_json(msg='secrets: %s' % e, **result)
    result['changed'] = True
    result['msg'] = ('%s; once marvik is installed, the document would be applied'
                     % marvik.missing)
    module.warn(result['msg'])


def unit_files(container=None, pod=None):
    """Unit files that belong to a container or a pod of the running account."""
    root = quadlet_root()
    found = []
    if container is not None:
        name = container + '.container'
        found += [os.path.join(USERS_DIR, name), os.path.join(root, name)]
        try:
            folders = sorted(e for e in os.listdir(root) if os.path.isdir(os.path.join(root, e)))
        except OSError:
            folders = []
        found += [os.path.join(root, f, name) for f in folders]
    if pod is not None:
        folder = os.path.join(root, pod)
        if os.path.isdir(folder):
            found += [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
    return [f for f in found if os.path.isfile(f)]


def podman_exists(module, podman, kind, name):
    return podman is not None and module.run_command([podman, kind, 'exists', name])[0] == 0


def document_names(module, marvik, config, text, result):
    try:
        return names_from_text(text)
    except ImportError:
        pass
    except Exception as e:  # a document PyYAML cannot read: marvik would refuse it too
        module.fail_json(msg='cannot read the document: %s' % e, **result)
    if marvik.binary is None:
        module.fail_json(msg='%s, and without PyYAML only its dry run can name the '
                         "document's containers" % marvik.missing, **result)
    rc, report, out, err = marvik.report(['create', '--config', config, '--dry-run'])
    if report is None:
        module.fail_json(msg='without PyYAML the names come from a dry run, which printed no '
                         'report: %s' % (err.strip() or out.strip()), **result)
    return names_from_report(report)


def absent(module, marvik, config, text, result):
    names, pod = document_names(module, marvik, config, text, result)
    names = [n for n in names if n not in module.params['ignore']]
    # A check run may come before the role installs Podman: then nothing exists yet.
    podman = module.get_bin_path('podman', required=not module.check_mode)
    containers = [n for n in names
                  if unit_files(container=n) or podman_exists(module, podman, 'container', n)]
    if pod is not None and not (unit_files(pod=pod) or os.path.isdir(os.path.join(quadlet_root(), pod))
                                or podman_exists(module, podman, 'pod', pod)):
        pod = None
    result['removed'] = {'containers': containers, 'pod': pod}
    result['reports'] = []
    if module._diff:
        files = sorted(set(sum([unit_files(container=n) for n in containers], [])
                           + (unit_files(pod=pod) if pod else [])))
        diffs = []
        for f in files:
            with open(f, 'rb') as handle:
                before = handle.read().decode('utf-8', 'replace')
            diffs.append({'before_header': f, 'after_header': '/dev/null',
                          'before': before, 'after': ''})
        result['diff'] = diffs
    if module.check_mode:
        result['changed'] = bool(containers or pod)
        return
    steps = []
    if containers:
        steps.append(('marvik delete container', ['delete', 'container', ','.join(containers)]))
    if pod:
        steps.append(('marvik delete pod', ['delete', 'pod', pod]))
    for what, args in steps:
        rc, report, out, err = marvik.report(args)
        result['stderr'] = err
        if report is not None:
            result['reports'].append(report)
            result['changed'] = result['changed'] or bool(report.get('changed'))
        if rc != 0 or report is None or report.get('result') != 'ok':
            fail_run(module, what, rc, report, out, err, result)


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
    document = None
    try:
        if p['content'] is not None:
            document = PrivateDocument(p['content'], module.tmpdir)
            config, shown_as, text = document.path, 'content', p['content']
        else:
            config, shown_as = p['path'], None
            try:
                with open(config, 'rb') as f:
                    text = f.read().decode('utf-8', 'replace')
            except (IOError, OSError) as e:
                module.fail_json(msg='cannot read the document %s: %s' % (config, e), **result)
        if p['validate'] and marvik.binary is not None:
            validate(module, marvik, config, shown_as, result)
        if p['state'] == 'absent':
            absent(module, marvik, config, text, result)
        elif marvik.binary is None:
            not_installed(module, marvik, result)
        else:
            present(module, marvik, config, result)
    finally:
        if document is not None:
            document.close()
    module.exit_json(**result)


if __name__ == '__main__':
    main()
