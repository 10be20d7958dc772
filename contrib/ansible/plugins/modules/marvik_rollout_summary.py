#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: marvik_rollout_summary
short_description: Write, show and judge the summary of a marvik rollout
version_added: "1.3.0"
description:
  - The last step of the role M(marvik.marvik.marvik_rollout), run once on the
    controller. From the outcome each host of the play recorded (the fact
    C(marvik_rollout_host)) it makes the rollout's summary, writes it as JSON
    to I(path) (in check mode too, as the controller's record that changes
    no host), shows one line per host, and fails the task when the rollout
    stopped, naming each host and what happened to it.
  - Per host the summary has its batch, the result (C(upgraded), C(unchanged),
    C(failed and rolled back), C(reverted), C(not reached); C(failed) for a host
    that failed and is not known to be back on its revision from before,
    C(revert failed) for one the stopped rollout could not put back,
    C(unreachable) for one that dropped out of the play), the revision before
    and after, when it started and how many seconds its apply took.
options:
  plan:
    description: The batches, lists of host names in order.
    type: list
    elements: list
    required: true
  budget:
    description: How many hosts may fail in the whole rollout.
    type: int
    required: true
  stopped_at:
    description: The index (from 0) of the batch that stopped the rollout; unset when it did not stop.
    type: int
  deployment:
    description: The deployment's name.
    type: str
    required: true
  path:
    description: The JSON file on the controller.
    type: path
    required: true
notes:
  - An action that runs on the controller alone; supports check mode.
author:
  - marvik maintainers (!UNKNOWN)
seealso:
  - module: marvik.marvik.marvik_rollback
'''

EXAMPLES = r'''
- name: Sum up the rollout
  marvik.marvik.marvik_rollout_summary:
    plan: "{{ marvik_rollout_plan }}"
    budget: "{{ marvik_rollout_allowed }}"
    stopped_at: "{{ marvik_rollout_stopped_at }}"
    deployment: web
    path: /srv/rollouts/web.json
  run_once: true
'''

RETURN = r'''
path:
  description:
    - Where the summary was written, a JSON object with format_version, deployment,
      check_mode, result (C(ok) or C(stopped)), batches, stopped_at_batch,
      failure_budget, failed (the hosts that count against the budget) and hosts.
  returned: always
  type: str
msg:
  description: One line per host and the verdict (one text when the rollout stopped).
  returned: always
  type: raw
'''

from ansible.module_utils.basic import AnsibleModule

ARGUMENT_SPEC = dict(
    plan=dict(type='list', elements='list', required=True),
    budget=dict(type='int', required=True),
    stopped_at=dict(type='int'),
    deployment=dict(type='str', required=True),
    path=dict(type='path', required=True),
)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    module.fail_json(msg='marvik_rollout_summary runs on the controller, as an action')


if __name__ == '__main__':
    main()
