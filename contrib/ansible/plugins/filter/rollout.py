# -*- coding: utf-8 -*-
# The controller's side of the role marvik_rollout: the batches, the failure
# budget, the decision after each batch and the summary. Pure functions of
# what each host recorded, so that every host of the play comes to the same
# answer and a failed host never has to end the play to be counted.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re
import time

from ansible.errors import AnsibleFilterError
from ansible.module_utils.six import string_types

# What a host's apply ended in that counts against the budget; "failed" is a
# host that is not known to be back on its revision from before.
FAILED = ('failed and rolled back', 'failed', 'unreachable')
NOT_REACHED = 'not reached'
FACT = 'marvik_rollout_host'

_COUNT = re.compile(r'^\s*([0-9]+)\s*(%?)\s*$')


def _count(value, what):
    """(number, is_percentage) of 3, "3" or "25%"."""
    if isinstance(value, bool):
        raise AnsibleFilterError('%s: %r is no number of hosts or percentage' % (what, value))
    if isinstance(value, int):
        number, percent = value, False
    else:
        m = _COUNT.match(value if isinstance(value, string_types) else '')
        if not m:
            raise AnsibleFilterError('%s: %r is no number of hosts or percentage such as "25%%"'
                                     % (what, value))
        number, percent = int(m.group(1)), m.group(2) == '%'
    if number < 0 or (percent and number > 100):
        raise AnsibleFilterError('%s: %r is out of range' % (what, value))
    return number, percent


def rollout_batches(hosts, canary=1, size='25%'):
    """The hosts in order, cut into the canary batch and then batches of size.

    size is a number of hosts or a percentage of all hosts, rounded up and at
    least one host. A canary of 0 starts with the first batch of size.
    """
    hosts = list(hosts)
    canary_number, canary_percent = _count(canary, 'canary')
    if canary_percent:
        canary_number = -(-len(hosts) * canary_number // 100)
    number, percent = _count(size, 'batch size')
    if percent:
        number = -(-len(hosts) * number // 100)
    if number < 1:
        raise AnsibleFilterError('batch size: %r is no host at all' % (size,))
    batches = [hosts[:canary_number]] if canary_number else []
    rest = hosts[canary_number:]
    batches += [rest[i:i + number] for i in range(0, len(rest), number)]
    return [b for b in batches if b]


def rollout_budget(budget, total):
    """How many hosts may fail in the whole rollout: a number, or a percentage
    of all hosts, rounded down (the budget never allows more than asked)."""
    number, percent = _count(budget, 'failure budget')
    return int(total) * number // 100 if percent else number


def _outcome(hostvars, host):
    try:
        value = hostvars[host].get(FACT)
    except KeyError:
        value = None
    return value if isinstance(value, dict) else None


def rollout_failed(batches, hostvars, upto):
    """The hosts of batches 0..upto that failed, in order. A host of those
    batches without an outcome dropped out of the play (unreachable): it
    counts as failed."""
    failed = []
    for batch in batches[:int(upto) + 1]:
        for host in batch:
            outcome = _outcome(hostvars, host)
            if outcome is None or outcome.get('result') in FAILED:
                failed.append(host)
    return failed


def rollout_summary(batches, hostvars, budget, stopped_at=None, name=None, check_mode=False):
    """The rollout's summary: one entry per host, in order, and the verdict."""
    hosts = []
    reached = len(batches) if stopped_at is None else int(stopped_at) + 1
    for index, batch in enumerate(batches):
        for host in batch:
            outcome = _outcome(hostvars, host)
            entry = dict(host=host, batch=index + 1, result=NOT_REACHED, revision_before=None,
                         revision_after=None, started=None, seconds=None, detail='')
            if outcome is not None:
                entry.update((k, outcome.get(k)) for k in
                             ('result', 'revision_before', 'revision_after', 'started', 'seconds',
                              'detail') if k in outcome)
            elif index < reached:
                entry.update(result='unreachable', detail='the host dropped out of the play')
            if stopped_at is not None and entry['result'] == 'upgraded':
                if entry['revision_before'] is None:
                    # A first deploy: said, not guessed.
                    entry['detail'] = ('no revision before this rollout, so none to put back: '
                                       'left on revision %s' % _number(entry['revision_after']))
                elif check_mode:
                    entry['detail'] = 'would be put back on revision %s' % entry['revision_before']
            hosts.append(entry)
    failed = rollout_failed(batches, hostvars, reached - 1)
    return dict(
        format_version='1.0',
        deployment=name,
        check_mode=bool(check_mode),
        result='ok' if stopped_at is None else 'stopped',
        batches=[list(b) for b in batches],
        stopped_at_batch=None if stopped_at is None else int(stopped_at) + 1,
        failure_budget=int(budget),
        failed=failed,
        hosts=hosts,
    )


def _first_line(text):
    lines = [line for line in str(text or '').splitlines() if line.strip()]
    return lines[0].strip() if lines else ''


def _ran(result):
    return isinstance(result, dict) and not result.get('skipped') and bool(result)


def _timing(started, outcome):
    started = float(started)
    outcome['started'] = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(started))
    outcome['seconds'] = round(max(0.0, time.time() - started), 1)
    return outcome


def rollout_outcome(apply, started, failure=None, put_back=None):
    """A host's outcome from what its batch registered: apply is the result of
    marvik_document, failure the failed result that the rescue caught (None
    when nothing failed), put_back the result of the marvik_rollback that put
    a host back when it failed after its apply had succeeded."""
    apply = apply if isinstance(apply, dict) else {}
    deployment = apply.get('deployment') or {}
    before = deployment.get('revision_before')
    outcome = dict(revision_before=before, revision_after=deployment.get('revision', before),
                   detail='')
    if not _ran(failure):
        outcome['result'] = 'upgraded' if apply.get('changed') else 'unchanged'
        return _timing(started, outcome)
    said = _first_line(failure.get('msg'))
    if not _ran(apply) or apply.get('failed'):
        broken = [r.get('name') for r in apply.get('rollback') or []
                  if r.get('rollback') == 'restore-failed']
        if not isinstance(apply.get('report'), dict):
            # marvik printed no report (or never ran): what the host holds is not known.
            outcome.update(result='failed', detail=said)
        elif broken:
            outcome.update(result='failed', detail='%s; the rollback could not restore %s'
                           % (said, ', '.join(str(b) for b in broken)))
        else:
            outcome.update(result='failed and rolled back', detail=said)
        return _timing(started, outcome)
    # The apply went through, what came after it did not (the status gate).
    if _ran(put_back) and not put_back.get('failed'):
        back = put_back.get('deployment') or {}
        outcome.update(result='failed and rolled back', revision_after=back.get('revision'),
                       detail='%s; put back on revision %s' % (said, _number(before)))
    elif _ran(put_back):
        outcome.update(result='failed', detail='%s; putting revision %s back failed: %s'
                       % (said, _number(before), _first_line(put_back.get('msg'))))
    elif apply.get('changed') and before is None:
        outcome.update(result='failed', detail='%s; it had no revision before, so none to put '
                       'back: left on revision %s' % (said, _number(outcome['revision_after'])))
    else:
        outcome.update(result='failed', detail='%s; the apply changed nothing' % said)
    return _timing(started, outcome)


def rollout_reverted(outcome, revert):
    """An upgraded host's outcome once the stopped rollout put it back (or
    failed to) with marvik_rollback."""
    outcome = dict(outcome)
    to = outcome.get('revision_before')
    if not _ran(revert) or revert.get('failed'):
        outcome.update(result='revert failed', detail='putting revision %s back failed: %s'
                       % (_number(to), _first_line((revert or {}).get('msg'))))
    else:
        outcome.update(result='reverted', detail='put back on revision %s as revision %s'
                       % (_number(to), _number((revert.get('deployment') or {}).get('recorded'))),
                       revision_after=(revert.get('deployment') or {}).get('revision'))
    return outcome


def _number(n):
    return 'none' if n is None else str(n)


def _hosts(n):
    return '%d host%s' % (n, '' if n == 1 else 's')


def _revisions(entry):
    return '%s -> %s' % (_number(entry.get('revision_before')), _number(entry.get('revision_after')))


def rollout_lines(summary):
    """The summary as lines for people: one per host, then the verdict."""
    lines = []
    for e in summary['hosts']:
        line = '%s: %s (batch %d' % (e['host'], e['result'], e['batch'])
        if e['result'] != NOT_REACHED:
            line += ', revision %s' % _revisions(e)
        if e.get('seconds') is not None:
            line += ', %.1f s' % e['seconds']
        line += ')'
        if e.get('detail'):
            line += ': ' + e['detail']
        lines.append(line)
    if summary['result'] == 'ok':
        lines.append('The rollout of %s finished: %s of %d failed, within the budget of %d.'
                     % (summary['deployment'], _hosts(len(summary['failed'])),
                        len(summary['hosts']), summary['failure_budget']))
    else:
        lines.append('The rollout of %s stopped at batch %d: %s failed (%s), above the budget '
                     'of %d.' % (summary['deployment'], summary['stopped_at_batch'],
                                 _hosts(len(summary['failed'])), ', '.join(summary['failed']),
                                 summary['failure_budget']))
    return lines


class FilterModule(object):
    def filters(self):
        return {
            'rollout_batches': rollout_batches,
            'rollout_budget': rollout_budget,
            'rollout_failed': rollout_failed,
            'rollout_summary': rollout_summary,
            'rollout_lines': rollout_lines,
            'rollout_outcome': rollout_outcome,
            'rollout_reverted': rollout_reverted,
        }
