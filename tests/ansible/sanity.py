#!/usr/bin/env python3
"""Sanity checks of the Ansible collection, no host needed:

  python3 tests/ansible/sanity.py contrib/ansible

- every Python file compiles (py_compile);
- ansible-doc renders each module and the role without a warning or error;
- each module's argument spec matches its DOCUMENTATION options (names, type,
  default, choices, elements, required) and its EXAMPLES use only those
  options; RETURN is YAML;
- the role's argument_specs match its defaults;
- the collection builds and the example playbooks pass --syntax-check;
- no compiled Python file is committed;
- ansible-test sanity (offline, see ansible_test_offline.py) and
  ansible-lint --strict find nothing;
- unit tests of the helpers in module_utils (names of a document, the
  private document file, findings, diffs, the secrets' text), of the
  rollout's decisions (plugins/filter/rollout.py) and of the comparison above.
"""
import importlib
import io
import json
import os
import py_compile
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

# Importing the modules below must leave no __pycache__ in the collection.
sys.dont_write_bytecode = True

import yaml  # noqa: E402 (after the setting above)

NAMESPACE, NAME = 'marvik', 'marvik'


def link_collection(source):
    """A folder in which the collection is found as ansible_collections/NAMESPACE/NAME."""
    root = tempfile.mkdtemp(prefix='marvik-sanity-')
    os.makedirs(os.path.join(root, 'ansible_collections', NAMESPACE))
    os.symlink(os.path.abspath(source), os.path.join(root, 'ansible_collections', NAMESPACE, NAME))
    return root


def python_files(source):
    for folder, _, files in os.walk(source):
        for f in sorted(files):
            if f.endswith('.py'):
                yield os.path.join(folder, f)


def compare_spec(spec, options):
    """Differences between an argument spec and documented options, one line each."""
    problems = []
    for name in sorted(set(spec) - set(options)):
        problems.append('%s: in the argument spec, not documented' % name)
    for name in sorted(set(options) - set(spec)):
        problems.append('%s: documented, not in the argument spec' % name)
    for name in sorted(set(spec) & set(options)):
        s, d = spec[name], options[name]
        pairs = [
            ('type', s.get('type', 'str'), d.get('type', 'str')),
            ('default', s.get('default'), d.get('default')),
            ('choices', s.get('choices'), d.get('choices')),
            ('elements', s.get('elements'), d.get('elements')),
            ('required', bool(s.get('required', False)), bool(d.get('required', False))),
            ('aliases', sorted(s.get('aliases') or []), sorted(d.get('aliases') or [])),
        ]
        for what, in_spec, in_doc in pairs:
            if in_spec != in_doc:
                problems.append('%s: %s is %r in the argument spec, %r in the documentation'
                                % (name, what, in_spec, in_doc))
        if not d.get('description'):
            problems.append('%s: no description' % name)
    return problems


def example_problems(module_name, examples, options):
    problems = []
    for task in yaml.safe_load(examples) or []:
        for key in ('marvik.marvik.' + module_name, module_name):
            if key in task:
                for arg in sorted(set(task[key] or {}) - set(options)):
                    problems.append('EXAMPLES: %r is no option' % arg)
    return problems


class Checks(object):
    def __init__(self, source):
        self.source = source
        self.failures = []
        self.passed = 0
        self.root = link_collection(source)
        sys.path.insert(0, self.root)

    def check(self, what, problems):
        if problems:
            self.failures.append(what)
            print('FAIL %s' % what)
            for p in problems:
                print('     %s' % p)
        else:
            self.passed += 1
            print('ok   %s' % what)

    def compile_all(self):
        for path in python_files(self.source):
            try:
                py_compile.compile(path, doraise=True,
                                   cfile=os.path.join(self.root, os.path.basename(path) + 'c'))
                problems = []
            except py_compile.PyCompileError as e:
                problems = [str(e)]
            self.check('py_compile %s' % os.path.relpath(path, self.source), problems)

    def env(self):
        return dict(os.environ, ANSIBLE_COLLECTIONS_PATH=self.root, ANSIBLE_NOCOLOR='1',
                    PYTHONDONTWRITEBYTECODE='1', ANSIBLE_HOME=os.path.join(self.root, '.ansible'),
                    ANSIBLE_LOCAL_TEMP=os.path.join(self.root, '.ansible', 'tmp'))

    def command(self, what, cmd):
        p = subprocess.run(cmd, env=self.env(), capture_output=True, text=True, timeout=300)
        self.check(what, [] if p.returncode == 0 and 'ERROR' not in p.stderr else
                   ['status %d: %s' % (p.returncode, (p.stderr + p.stdout).strip())])

    def build_and_playbooks(self):
        out = os.path.join(self.root, 'build')
        self.command('ansible-galaxy collection build',
                     ['ansible-galaxy', 'collection', 'build', self.source, '--output-path', out])
        folder = os.path.join(self.source, 'playbooks')
        for book in sorted(f for f in os.listdir(folder) if f.endswith('.yml')):
            self.command('ansible-playbook --syntax-check playbooks/%s' % book,
                         ['ansible-playbook', '--syntax-check', '-i', 'localhost,',
                          os.path.join(folder, book)])

    def no_compiled_files(self):
        """Compiled files are a machine's leftovers, not sources."""
        p = subprocess.run(['git', '-C', self.source, 'ls-files', '--', '.'],
                           capture_output=True, text=True)
        if p.returncode != 0:
            print('skip no compiled files committed: %s is no git checkout' % self.source)
            return
        self.check('no compiled files committed',
                   ['%s is tracked by git' % f for f in p.stdout.splitlines()
                    if f.endswith(('.pyc', '.pyo')) or '__pycache__' in f.split('/')])

    def collection_copy(self):
        """A copy of the collection as ansible_collections/NAMESPACE/NAME, as
        ansible-test and ansible-lint need it: a real folder, not a link."""
        root = os.path.join(self.root, 'copy')
        dest = os.path.join(root, 'ansible_collections', NAMESPACE, NAME)
        shutil.copytree(self.source, dest, symlinks=True,
                        ignore=shutil.ignore_patterns('__pycache__', '*.pyc'))
        return root, dest

    def tool(self, what, cmd, cwd, env, allowed_warnings=()):
        """A linter that must report nothing: status 0 and no warning line."""
        p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=1800,
                           stdin=subprocess.DEVNULL)
        output = (p.stdout + p.stderr).strip()
        warnings = [line for line in output.splitlines() if 'WARNING' in line
                    and not any(a in line for a in allowed_warnings)]
        problems = []
        if p.returncode != 0 or warnings:
            problems.append('status %d' % p.returncode)
            problems += output.splitlines()
        self.check(what, problems)

    def linters(self):
        root, dest = self.collection_copy()
        # A home of their own: ansible-test keeps its environments there, and
        # these ones see the system's packages.
        home = os.path.join(self.root, 'home')
        os.makedirs(home)
        env = dict(os.environ, HOME=home, ANSIBLE_COLLECTIONS_PATH=root, ANSIBLE_NOCOLOR='1',
                   NO_COLOR='1', PYTHONDONTWRITEBYTECODE='1')
        env.pop('XDG_CACHE_HOME', None)
        version = '%d.%d' % sys.version_info[:2]
        offline = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ansible_test_offline.py')
        self.tool('ansible-test sanity',
                  [sys.executable, offline, 'sanity', '--local', '--color', 'no',
                   '--python', version, '--python-interpreter', sys.executable],
                  dest, env,
                  # The machine has no en_US.UTF-8; C.UTF-8 serves as well.
                  allowed_warnings=('Using locale "C.UTF-8"', 'Reviewing previous 1 warning'))
        self.tool('ansible-lint', ['ansible-lint', '--offline', '--strict', '--nocolor', '-p'],
                  dest, env)

    def ansible_doc(self, kind, fqcn):
        env = self.env()
        problems = []
        for args in (['-t', kind, fqcn], ['-t', kind, '--json', fqcn]):
            p = subprocess.run(['ansible-doc'] + args, env=env, capture_output=True, text=True,
                               timeout=300)
            if p.returncode != 0 or 'ERROR' in p.stderr or 'WARNING' in p.stderr:
                problems.append('ansible-doc %s: status %d: %s'
                                % (' '.join(args), p.returncode, p.stderr.strip()))
            elif '--json' in args:
                doc = json.loads(p.stdout).get(fqcn)
                if not doc:
                    problems.append('ansible-doc --json has no entry %s' % fqcn)
            elif fqcn.upper() not in p.stdout:
                problems.append('ansible-doc printed no page for %s' % fqcn)
        self.check('ansible-doc -t %s %s' % (kind, fqcn), problems)

    def modules(self):
        folder = os.path.join(self.source, 'plugins', 'modules')
        names = sorted(f[:-3] for f in os.listdir(folder) if f.endswith('.py'))
        for name in names:
            self.ansible_doc('module', '%s.%s.%s' % (NAMESPACE, NAME, name))
            mod = importlib.import_module('ansible_collections.%s.%s.plugins.modules.%s'
                                          % (NAMESPACE, NAME, name))
            doc = yaml.safe_load(mod.DOCUMENTATION)
            problems = []
            if doc.get('module') != name:
                problems.append('DOCUMENTATION names module %r' % doc.get('module'))
            problems += compare_spec(mod.ARGUMENT_SPEC, doc.get('options') or {})
            problems += example_problems(name, mod.EXAMPLES, doc.get('options') or {})
            if not isinstance(yaml.safe_load(mod.RETURN), dict):
                problems.append('RETURN is no mapping')
            self.check('%s: argument spec, DOCUMENTATION, EXAMPLES, RETURN' % name, problems)
        return names

    def role(self):
        roles = os.path.join(self.source, 'roles')
        for name in sorted(os.listdir(roles)):
            self.ansible_doc('role', '%s.%s.%s' % (NAMESPACE, NAME, name))
            with open(os.path.join(roles, name, 'meta', 'argument_specs.yml')) as f:
                options = yaml.safe_load(f)['argument_specs']['main']['options']
            with open(os.path.join(roles, name, 'defaults', 'main.yml')) as f:
                defaults = yaml.safe_load(f)
            spec = {k: ({'default': v} if v is not None else {}) for k, v in defaults.items()}
            # Only what defaults can say: names and default values.
            documented = {k: {'default': v.get('default'), 'description': v.get('description')}
                          for k, v in options.items()}
            self.check('role %s: argument_specs against defaults' % name,
                       compare_spec(spec, documented))


class Helpers(unittest.TestCase):
    def setUp(self):
        self.m = importlib.import_module(
            'ansible_collections.%s.%s.plugins.module_utils.marvik' % (NAMESPACE, NAME))

    def test_names_after_substitution_pod_before(self):
        text = ('init:\n  vars:\n    prefix: shop\n    suffix: "{prefix}x"\n'
                'pod:\n  name: shop\n'
                'containers:\n  "{prefix}-web":\n    image: a\n  "{suffix}":\n    image: b\n'
                '  0080:\n    image: c\n')
        # Each variable works on the text the earlier ones left: {suffix}
        # becomes "{prefix}x" only after {prefix} was replaced, so it stays so.
        self.assertEqual(self.m.names_from_text(text), (['shop-web', '{prefix}x', '0080'], 'shop'))

    def test_names_without_pod_or_containers(self):
        self.assertEqual(self.m.names_from_text('containers:\n  web:\n    image: a\n'), (['web'], None))
        self.assertEqual(self.m.names_from_text(''), ([], None))

    def test_names_from_report(self):
        report = {'pod': {'name': 'p'}, 'containers': [{'name': 'a'}, {'name': 'b'}]}
        self.assertEqual(self.m.names_from_report(report), (['a', 'b'], 'p'))
        self.assertEqual(self.m.names_from_report({'pod': None, 'containers': []}), ([], None))

    def test_private_document(self):
        parent = tempfile.mkdtemp()
        try:
            doc = self.m.PrivateDocument(u'containers: {}\n# \u00e4\n', parent)
            self.assertEqual(stat.S_IMODE(os.stat(doc.path).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(doc.folder).st_mode), 0o700)
            self.assertEqual(os.path.dirname(doc.path), doc.folder)
            with io.open(doc.path, encoding='utf-8') as f:
                self.assertEqual(f.read(), u'containers: {}\n# \u00e4\n')
            doc.close()
            self.assertFalse(os.path.exists(doc.folder))
        finally:
            shutil.rmtree(parent)

    def test_findings(self):
        text = ('/a:b.yaml:4:5: error: unknown key \'portz\' (did you mean \'ports\'?)\n'
                'not a finding\n/a:b.yaml:1:1: note: init command: x: y\n')
        self.assertEqual(self.m.parse_findings(text), [
            {'file': '/a:b.yaml', 'line': 4, 'column': 5, 'severity': 'error',
             'message': "unknown key 'portz' (did you mean 'ports'?)"},
            {'file': '/a:b.yaml', 'line': 1, 'column': 1, 'severity': 'note',
             'message': 'init command: x: y'}])
        self.assertEqual(self.m.parse_findings(text, 'content')[0]['file'], 'content')

    def test_exit_text(self):
        self.assertEqual(self.m.exit_text(1), 'exit status 1')
        self.assertEqual(self.m.exit_text(-11), 'killed by signal 11')

    def test_diffs(self):
        report = {
            'pod': {'name': 'p', 'unit': {'path': '/u/p/p.pod', 'action': 'unchanged', 'diff': ''},
                    'command': None},
            'containers': [
                {'name': 'a', 'unit': {'path': '/u/a.container', 'action': 'created',
                                       'diff': '--- /dev/null\n+++ /u/a.container\n'},
                 'command': None},
                {'name': 'b', 'unit': None, 'command': ['/usr/bin/podman', 'run', '--name=b', 'x y']},
            ]}
        self.assertEqual(self.m.report_diffs(report), [
            {'before_header': '/dev/null', 'after_header': '/u/a.container',
             'prepared': '--- /dev/null\n+++ /u/a.container\n'},
            {'prepared': "podman command of b:\n  /usr/bin/podman run --name=b 'x y'\n"}])
        self.assertEqual(self.m.report_units(report), [
            {'name': 'p', 'path': '/u/p/p.pod', 'action': 'unchanged'},
            {'name': 'a', 'path': '/u/a.container', 'action': 'created'}])


class SecretsText(unittest.TestCase):
    """What --secrets-file reads must give back every value exactly."""

    VALUES = {
        'plain': 'hunter2',
        'empty': '',
        'quotes': 'say "hi" and \'bye\'',
        'backslash': 'C:\\path\\n\\t',
        'lines': 'line one\nline two\n',
        'indented': '  leading and trailing  ',
        'tab': 'a\tb',
        'yaml-words': 'yes',
        'null-word': 'null',
        'tilde': '~',
        'number': '0123',
        'float': '1.10',
        'comment': 'a #not a comment',
        'colon': 'key: value',
        'flow': '{a: [b, c]}',
        'indicators': '&anchor *alias !tag %percent @at `tick | > - ? ,',
        'document': '---\n...',
        'controls': '\x00\x01\x1b\x7f\x80\x85\x9f',
        'separators': 'a\u2028b\u2029c\ufeffd',
        'unicode': 'gr\u00fc\u00dfe \u2603 \U0001f600',
        'with space': 'the name has a blank',
    }

    def setUp(self):
        self.m = importlib.import_module(
            'ansible_collections.%s.%s.plugins.module_utils.marvik' % (NAMESPACE, NAME))

    def loaders(self):
        yield yaml.SafeLoader
        if hasattr(yaml, 'CSafeLoader'):  # libyaml, which marvik reads with
            yield yaml.CSafeLoader

    def test_round_trip(self):
        text = self.m.secrets_text(self.VALUES)
        for loader in self.loaders():
            self.assertEqual(yaml.load(text, Loader=loader), self.VALUES, loader.__name__)

    def test_one_value_at_a_time(self):
        for name, value in sorted(self.VALUES.items()):
            for loader in self.loaders():
                self.assertEqual(yaml.load(self.m.secrets_text({name: value}), Loader=loader),
                                 {name: value}, '%s with %s' % (name, loader.__name__))

    def test_refuses_what_is_not_text_without_showing_it(self):
        for value in (12345, True, None, 1.5, ['x'], {'a': 'b'}):
            with self.assertRaises(ValueError) as caught:
                self.m.secrets_text({'ok': 'fine', 'pin': value})
            self.assertIn('secret pin', str(caught.exception))
            self.assertNotIn(repr(value), str(caught.exception))
            self.assertNotIn('fine', str(caught.exception))


class Rollout(unittest.TestCase):
    """The rollout's decisions on the controller."""

    def setUp(self):
        self.f = importlib.import_module(
            'ansible_collections.%s.%s.plugins.filter.rollout' % (NAMESPACE, NAME))

    def test_batches(self):
        hosts = ['h%d' % i for i in range(1, 9)]
        # canary, size -> the sizes of the batches
        cases = [
            (1, 1, [1, 1, 1, 1, 1, 1, 1, 1]),
            (1, 4, [1, 4, 3]),
            (1, '25%', [1, 2, 2, 2, 1]),
            (0, '50%', [4, 4]),
            (2, '30%', [2, 3, 3]),
            ('10%', 100, [1, 7]),
            (1, '1%', [1, 1, 1, 1, 1, 1, 1, 1]),
        ]
        for canary, size, sizes in cases:
            batches = self.f.rollout_batches(hosts, canary, size)
            self.assertEqual([len(b) for b in batches], sizes, (canary, size))
            self.assertEqual(sum(batches, []), hosts, (canary, size))
        self.assertEqual(self.f.rollout_batches([], 1, 2), [])

    def test_refuses_what_is_no_count(self):
        for canary, size in ((1, 0), (1, '0%'), (1, '120%'), (1, 'many'), (-1, 2), (True, 2),
                             (1, None)):
            with self.assertRaises(Exception, msg=(canary, size)):
                self.f.rollout_batches(['a', 'b'], canary, size)

    def test_budget(self):
        for budget, total, allowed in ((0, 4, 0), (1, 4, 1), ('1', 4, 1), ('25%', 4, 1),
                                       ('30%', 4, 1), ('49%', 2, 0), ('100%', 8, 8)):
            self.assertEqual(self.f.rollout_budget(budget, total), allowed, (budget, total))

    def outcome(self, result):
        return {self.f.FACT: {'result': result, 'revision_before': 1, 'revision_after': 2}}

    def test_failed_counts_the_batches_reached_and_the_hosts_that_dropped_out(self):
        batches = [['a'], ['b', 'c'], ['d']]
        hostvars = {'a': self.outcome('upgraded'), 'b': self.outcome('failed and rolled back'),
                    'c': {}, 'd': self.outcome('failed')}
        self.assertEqual(self.f.rollout_failed(batches, hostvars, 0), [])
        self.assertEqual(self.f.rollout_failed(batches, hostvars, 1), ['b', 'c'])
        self.assertEqual(self.f.rollout_failed(batches, hostvars, 2), ['b', 'c', 'd'])
        hostvars['a'] = self.outcome('reverted')
        self.assertEqual(self.f.rollout_failed(batches, hostvars, 1), ['b', 'c'])

    def test_outcome(self):
        dep = {'name': 'web', 'revision_before': 3, 'revision': 4, 'recorded': 4}
        applied = {'changed': True, 'deployment': dep}
        failed = {'failed': True, 'changed': True, 'msg': 'marvik create failed: web\nmore',
                  'report': {'result': 'failed'}, 'deployment': dict(dep, revision=3, recorded=4)}
        unknown = {'failed': True, 'msg': 'marvik_path x is not an executable file'}
        gate = {'failed': True, 'msg': 'the host differs from the document: web'}
        back = {'changed': True, 'deployment': {'revision': 5, 'recorded': 5}}
        first = {'changed': True, 'deployment': {'revision_before': None, 'revision': 1}}
        # apply, failure, put back -> result, revision after, words of the detail
        cases = [
            (applied, None, None, 'upgraded', 4, ''),
            (dict(applied, changed=False, deployment=dict(dep, revision=3)), None, None,
             'unchanged', 3, ''),
            (failed, failed, None, 'failed and rolled back', 3, 'marvik create failed: web'),
            (unknown, unknown, None, 'failed', None, 'not an executable file'),
            (dict(failed, rollback=[{'name': 'web', 'rollback': 'restore-failed'}]), failed, None,
             'failed', 3, 'could not restore web'),
            (applied, gate, back, 'failed and rolled back', 5, 'put back on revision 3'),
            (applied, gate, dict(back, failed=True, msg='no'), 'failed', 4, 'back failed: no'),
            (first, gate, {'skipped': True}, 'failed', 1, 'no revision before'),
        ]
        for apply, failure, put_back, result, after, words in cases:
            got = self.f.rollout_outcome(apply, 1000.0, failure, put_back)
            self.assertEqual((got['result'], got['revision_after']), (result, after), result)
            self.assertIn(words, got['detail'])
            self.assertNotIn('more', got['detail'])
            self.assertEqual(got['started'], '1970-01-01T00:16:40Z')

    def test_reverted(self):
        upgraded = {'result': 'upgraded', 'revision_before': 3, 'revision_after': 4}
        got = self.f.rollout_reverted(upgraded, {'changed': True,
                                                 'deployment': {'revision': 5, 'recorded': 5}})
        self.assertEqual((got['result'], got['revision_after']), ('reverted', 5))
        got = self.f.rollout_reverted(upgraded, {'failed': True, 'msg': 'image gone'})
        self.assertEqual((got['result'], got['revision_after']), ('revert failed', 4))
        self.assertIn('image gone', got['detail'])

    def test_summary(self):
        batches = [['a'], ['b', 'c'], ['d']]
        hostvars = {'a': self.outcome('reverted'), 'b': self.outcome('failed and rolled back'),
                    'c': {}, 'd': {}}
        summary = self.f.rollout_summary(batches, hostvars, 0, 1, 'web')
        self.assertEqual([(h['host'], h['batch'], h['result']) for h in summary['hosts']],
                         [('a', 1, 'reverted'), ('b', 2, 'failed and rolled back'),
                          ('c', 2, 'unreachable'), ('d', 3, 'not reached')])
        self.assertEqual((summary['result'], summary['stopped_at_batch'], summary['failed']),
                         ('stopped', 2, ['b', 'c']))
        lines = self.f.rollout_lines(summary)
        self.assertEqual(lines[3], 'd: not reached (batch 3)')
        self.assertEqual(lines[-1], 'The rollout of web stopped at batch 2: 2 hosts failed '
                         '(b, c), above the budget of 0.')
        done = self.f.rollout_summary([['a']], {'a': self.outcome('upgraded')}, 0, None, 'web')
        self.assertEqual((done['result'], done['stopped_at_batch']), ('ok', None))
        self.assertEqual(done['hosts'][0]['detail'], '')
        # Stopped: an upgraded host without a revision before is said to stay.
        first = {self.f.FACT: {'result': 'upgraded', 'revision_before': None, 'revision_after': 1}}
        stopped = self.f.rollout_summary([['a', 'b']], {'a': first, 'b': self.outcome('failed')},
                                         0, 0, 'web')
        self.assertIn('none to put back: left on revision 1', stopped['hosts'][0]['detail'])


class Comparison(unittest.TestCase):
    """The comparison must catch what drifts apart."""

    def test_catches_drift(self):
        doc = {'a': {'type': 'bool', 'default': True, 'description': 'x'},
               'b': {'type': 'list', 'elements': 'str', 'default': [], 'description': 'y'}}
        same = {'a': {'type': 'bool', 'default': True}, 'b': {'type': 'list', 'elements': 'str', 'default': []}}
        self.assertEqual(compare_spec(same, doc), [])
        self.assertEqual(len(compare_spec(dict(same, a={'type': 'bool', 'default': False}), doc)), 1)
        self.assertEqual(len(compare_spec(dict(same, b={'type': 'list', 'default': []}), doc)), 1)
        self.assertEqual(len(compare_spec(dict(same, c={}), doc)), 1)
        self.assertEqual(len(compare_spec({'a': same['a']}, doc)), 1)

    def test_examples(self):
        examples = '- name: x\n  marvik.marvik.m:\n    path: a\n    nosuch: b\n'
        self.assertEqual(example_problems('m', examples, {'path': {}}), ["EXAMPLES: 'nosuch' is no option"])


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else 'contrib/ansible'
    checks = Checks(source)
    try:
        checks.compile_all()
        checks.modules()
        checks.role()
        checks.build_and_playbooks()
        checks.no_compiled_files()
        checks.linters()
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(
            unittest.TestSuite([unittest.defaultTestLoader.loadTestsFromTestCase(c)
                                for c in (Helpers, SecretsText, Rollout, Comparison)]))
    finally:
        shutil.rmtree(checks.root, ignore_errors=True)
    passed = checks.passed + result.testsRun - len(result.failures) - len(result.errors)
    failed = len(checks.failures) + len(result.failures) + len(result.errors)
    print('sanity: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
