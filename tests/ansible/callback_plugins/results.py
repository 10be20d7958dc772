# Writes every task's result of a playbook run to the JSON file named by
# MARVIK_TEST_RESULTS, for the tests to read: ansible-core has no JSON output
# of its own, and the default output stays for people.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = '''
name: results
type: aggregate
short_description: every task result as JSON in the file MARVIK_TEST_RESULTS
description: Test helper of marvik's Ansible collection.
requirements:
  - enabled in callbacks_enabled
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.results = []

    def _add(self, result, status):
        # _status: a failed result need not say "failed" itself.
        data = dict(result._result, _status=status)
        self.results.append({'task': result._task.get_name(), 'host': result._host.get_name(),
                             'result': data})

    def v2_runner_on_ok(self, result):
        self._add(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._add(result, 'failed')

    def v2_runner_on_skipped(self, result):
        self._add(result, 'skipped')

    def v2_runner_on_unreachable(self, result):
        self._add(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        path = os.environ.get('MARVIK_TEST_RESULTS')
        if path:
            with open(path, 'w') as f:
                json.dump(self.results, f, default=str, indent=1)
