# -*- coding: utf-8 -*-
# Shared by the marvik modules: running marvik as the service account, and
# reading its reports, its findings and the names a document declares.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shlex
import shutil
import tempfile

from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.six import string_types

# "FILE:LINE:COLUMN: severity: message", as marvik validate prints it.
FINDING = re.compile(
    r'^(?P<file>.*):(?P<line>[0-9]+):(?P<column>[0-9]+): '
    r'(?P<severity>error|warning|note): (?P<message>.*)$')

USERS_DIR = '/etc/containers/systemd/users'


def quadlet_root(uid=None):
    return '%s/%d' % (USERS_DIR, os.getuid() if uid is None else uid)


def user_environment():
    """What systemctl --user needs that become (sudo, su) tends to drop."""
    env = {}
    if not os.environ.get('XDG_RUNTIME_DIR'):
        candidate = '/run/user/%d' % os.getuid()
        if os.path.isdir(candidate):
            env['XDG_RUNTIME_DIR'] = candidate
    return env


def render(cmd):
    return ' '.join(shlex.quote(word) for word in cmd)


class Marvik(object):
    """marvik on the managed host, each call logged in commands.

    With allow_missing a marvik that is not installed is no failure: binary is
    None and missing says so (check mode on a host that gets marvik later).
    """

    def __init__(self, module, path, without_systemd=False, allow_missing=False):
        self.module = module
        self.without_systemd = without_systemd
        self.commands = []
        self._help = {}
        self.binary = None
        self.missing = None
        if '/' in path:
            if os.path.isfile(path) and os.access(path, os.X_OK):
                self.binary = path
            elif os.path.exists(path) or not allow_missing:
                module.fail_json(msg='marvik_path %s is not an executable file' % path)
            else:
                self.missing = 'marvik_path %s does not exist' % path
        else:
            self.binary = module.get_bin_path(path, required=False)
            if self.binary is None:
                self.missing = ('%s not found on PATH of %s'
                                % (path, os.environ.get('USER', 'uid %d' % os.getuid())))
                if not allow_missing:
                    module.fail_json(msg=self.missing + '; install marvik or set marvik_path')

    def run(self, args, output_json=True, data=None):
        """marvik with args; data, when given, is its standard input."""
        cmd = [self.binary]
        if self.without_systemd:
            cmd.append('--withoutSystemd')
        if output_json:
            cmd += ['--output', 'json']
        cmd += args
        self.commands.append(render(cmd))
        rc, out, err = self.module.run_command(cmd, environ_update=user_environment(), data=data,
                                               binary_data=data is not None)
        return rc, out, err

    def report(self, args, data=None):
        """(rc, report or None, stdout, stderr) of a command that prints one JSON report."""
        rc, out, err = self.run(args, data=data)
        try:
            parsed = json.loads(out)
        except ValueError:
            parsed = None
        if not isinstance(parsed, dict):
            parsed = None
        return rc, parsed, out, err

    def help_text(self, words):
        key = tuple(words)
        if key not in self._help:
            rc, out, err = self.module.run_command(
                [self.binary] + list(words) + ['--help'], environ_update=user_environment())
            self._help[key] = (out + err) if rc == 0 else ''
        return self._help[key]

    def supports(self, words, option):
        """Whether the help of the command (words) lists option."""
        return re.search(r'(^|\s)' + re.escape(option) + r'\b', self.help_text(words)) is not None

    def has_command(self, name):
        return re.search(r'^\s+' + re.escape(name) + r'\s', self.help_text([]), re.M) is not None

    def revisions(self, name):
        """revision_numbers() of the deployment's history, or None for a marvik
        without the history command or a history it could not print."""
        if not self.has_command('history'):
            return None
        rc, report, out, err = self.report(['history', '--name', name])
        if rc != 0 or report is None:
            return None
        return revision_numbers(report)


def revision_numbers(history):
    """(the last ok revision, the newest revision) of a history report, each
    None when there is none."""
    numbers = [r.get('number') for r in history.get('revisions') or []
               if isinstance(r.get('number'), int)]
    good = [r.get('number') for r in history.get('revisions') or []
            if isinstance(r.get('number'), int) and r.get('result') == 'ok']
    return (max(good) if good else None), (max(numbers) if numbers else None)


def revisions_after(marvik, name, before, report):
    """revision (the last good one) and recorded (this run's, or None) after a
    run that changes the host; before is revisions() from before the run.

    A report that names its revision says what the run recorded; otherwise
    the history tells, a newest revision that was not there before being the
    run's own.
    """
    after = marvik.revisions(name)
    found = {}
    if after is not None:
        found['revision'] = after[0]
        if before is not None and after[1] != before[1]:
            found['recorded'] = after[1]
    deployment = (report or {}).get('deployment')
    if isinstance(deployment, dict) and 'revision' in deployment:
        found['recorded'] = deployment.get('revision')
    return found


def deployment_name(name, config, content_given):
    """The name marvik records a run under: name, else the document's file
    name without its extension; "document" for a document given as text."""
    if name:
        return name
    if content_given:
        return 'document'
    return os.path.splitext(os.path.basename(config))[0]


# Characters that YAML would not read as written in a double-quoted scalar:
# DEL and C1 controls are not allowed raw, NEL and the Unicode line and
# paragraph separators count as line breaks and are folded, a BOM is dropped.
YAML_UNSAFE = re.compile(u'[\u007f-\u009f\u2028\u2029\ufeff\ufffe\uffff]')


def secrets_text(secrets):
    """The YAML mapping that --secrets-file reads: JSON, so every value is quoted.

    Raises ValueError, naming the secret but never its value, for a value
    that is not text.
    """
    for name, value in secrets.items():
        if value is None:
            raise ValueError('secret %s has no value' % name)
        if not isinstance(value, string_types):
            raise ValueError('the value of secret %s is not text (%s); quote it'
                             % (name, type(value).__name__))
    text = json.dumps(dict((to_text(k), to_text(v)) for k, v in secrets.items()),
                      ensure_ascii=False, sort_keys=True)
    return YAML_UNSAFE.sub(lambda m: u'\\u%04x' % ord(m.group(0)), text) + u'\n'


def exit_text(rc):
    """marvik's end as words: run_command gives -N for death by signal N."""
    return 'killed by signal %d' % -rc if rc < 0 else 'exit status %d' % rc


def parse_findings(text, shown_as=None):
    """validate's lines as dicts; shown_as replaces the file name (a temporary file)."""
    findings = []
    for line in text.splitlines():
        m = FINDING.match(line)
        if not m:
            continue
        findings.append({
            'file': shown_as if shown_as is not None else m.group('file'),
            'line': int(m.group('line')),
            'column': int(m.group('column')),
            'severity': m.group('severity'),
            'message': m.group('message'),
        })
    return findings


def format_finding(f):
    return '%s:%d:%d: %s: %s' % (f['file'], f['line'], f['column'], f['severity'], f['message'])


class PrivateDocument(object):
    """content written to a 0600 file in a fresh 0700 folder, removed on close."""

    def __init__(self, content, parent=None):
        self.folder = tempfile.mkdtemp(prefix='marvik-', dir=parent)
        os.chmod(self.folder, 0o700)
        self.path = os.path.join(self.folder, 'document.yaml')
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, 'wb') as f:
            f.write(content.encode('utf-8'))

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def replace_placeholders(text, variables):
    """Every "{name}" of each variable in declaration order, as marvik does."""
    for name, value in variables:
        text = text.replace('{' + name + '}', value)
    return text


def _text_loader(yaml):
    """A safe loader that keeps scalars as written (0080, 1.10, True stay text)."""

    class TextLoader(yaml.SafeLoader):
        pass

    def as_text(loader, node):
        return loader.construct_scalar(node)

    for tag in ('bool', 'int', 'float', 'timestamp', 'binary'):
        TextLoader.add_constructor('tag:yaml.org,2002:' + tag, as_text)
    return TextLoader


def _pairs(value):
    if not isinstance(value, dict):
        return []
    return [(str(k), '' if v is None else str(v)) for k, v in value.items()
            if isinstance(v, (str, type(None)))]


def names_from_text(text):
    """(container names, pod name or None) declared by a document's text.

    Container names are read after init.vars are filled in, the pod's name
    before, as marvik reads them. Needs PyYAML; raises ImportError without it.
    """
    import yaml
    loader = _text_loader(yaml)
    original = yaml.load(text, Loader=loader) or {}
    if not isinstance(original, dict):
        raise ValueError('the document is not a mapping')
    init = original.get('init') if isinstance(original.get('init'), dict) else {}
    substituted = yaml.load(replace_placeholders(text, _pairs(init.get('vars'))),
                            Loader=loader) or {}
    containers = substituted.get('containers') if isinstance(substituted, dict) else None
    names = [str(k) for k in containers] if isinstance(containers, dict) else []
    pod = original.get('pod') if isinstance(original.get('pod'), dict) else {}
    pod_name = pod.get('name')
    return names, (str(pod_name) if pod_name not in (None, '') else None)


def names_from_report(report):
    """(container names, pod name or None) of a create report (a dry run's)."""
    names = [c.get('name') for c in report.get('containers') or [] if c.get('name')]
    pod = report.get('pod') or {}
    return names, pod.get('name') or None


def report_diffs(report):
    """Ansible diff entries: each unit's unified diff, and direct mode's commands."""
    diffs = []
    entries = ([report['pod']] if report.get('pod') else []) + list(report.get('containers') or [])
    for entry in entries:
        unit = entry.get('unit') or {}
        if unit.get('diff'):
            diffs.append({
                'before_header': '/dev/null' if unit.get('action') == 'created' else unit.get('path'),
                'after_header': unit.get('path'),
                'prepared': unit['diff'],
            })
        if entry.get('command'):
            diffs.append({'prepared': 'podman command of %s:\n  %s\n'
                          % (entry.get('name'), render(entry['command']))})
    return diffs


def report_units(report):
    """name, unit path and what happened to it, of each entry with a unit."""
    units = []
    entries = ([report['pod']] if report.get('pod') else []) + list(report.get('containers') or [])
    for entry in entries:
        unit = entry.get('unit')
        if unit:
            units.append({'name': entry.get('name'), 'path': unit.get('path'),
                          'action': unit.get('action')})
    return units
