# -*- coding: utf-8 -*-
# On the controller only: the rollout's summary from what every host
# recorded, written as JSON, shown, and the task failed when the rollout
# stopped. One task instead of a module run on localhost plus three more.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_native
from ansible.plugins.action import ActionBase
from ansible_collections.marvik.marvik.plugins.filter.rollout import (
    rollout_lines, rollout_summary)


def write_atomically(path, text):
    """text in path, whole or not at all: a temporary file beside it, renamed."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix='.marvik-rollout-', dir=folder)
    try:
        with os.fdopen(fd, 'w') as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.rename(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('plan', 'budget', 'stopped_at', 'deployment', 'path'))
    _requires_connection = False
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        for name in ('plan', 'budget', 'deployment', 'path'):
            if args.get(name) in (None, ''):
                raise AnsibleActionFail('%s is required' % name)
        stopped_at = args.get('stopped_at')
        summary = rollout_summary(args['plan'], task_vars['hostvars'], int(args['budget']),
                                  None if stopped_at in (None, '') else int(stopped_at),
                                  args['deployment'], self._task.check_mode)
        try:
            write_atomically(args['path'], json.dumps(summary, indent=2, sort_keys=True) + '\n')
        except (IOError, OSError) as e:
            raise AnsibleActionFail('cannot write the rollout summary %s: %s'
                                    % (args['path'], to_native(e)))
        lines = rollout_lines(summary)
        # The lines are shown as debug shows its message; the JSON is in the file.
        result.update(changed=False, path=args['path'], msg=lines, _ansible_verbose_always=True)
        if summary['result'] != 'ok':
            result.update(failed=True, msg='\n'.join(lines))
        return result
