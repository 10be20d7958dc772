#!/usr/bin/python3
"""ansible-test without a network: run as /usr/bin/python3 ansible_test_offline.py ARGS...

ansible-test gives each sanity test a virtual environment and installs its
pinned requirements there with pip, which needs the package index. Here each
environment sees the system's packages instead (Debian's pylint, pycodestyle,
voluptuous, yamllint, PyYAML, Jinja2) and nothing is installed.
"""
import sys

try:
    from ansible_test._internal import main
    from ansible_test._internal.commands import sanity
    real_create = sanity.create_virtual_environment
    sanity.run_pip  # pylint: disable=pointless-statement
except (ImportError, AttributeError) as e:
    # Another ansible-test than the one this was written against (2.14).
    sys.exit('ansible_test_offline: cannot adapt this ansible-test: %s' % e)


def create_with_system_packages(args, python, path, system_site_packages=False, pip=False):
    return real_create(args, python, path, True, pip)


def no_pip(*args, **kwargs):
    pass


sanity.create_virtual_environment = create_with_system_packages
sanity.run_pip = no_pip

if __name__ == '__main__':
    main()
