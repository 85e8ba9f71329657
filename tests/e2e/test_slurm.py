"""Experiments on a real single-node Slurm cluster started from Debian's packages.

The cluster lives in a temporary folder: its own munge key and socket, its own
slurm.conf (this host as the only node, one partition, no accounting, ports of
its own), the daemons in their foreground modes, stopped by pid at the end.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

from experiment_folder import make_program
from quarvex.blackbox import ExecutionConstraints
from quarvex.running import ParsingInfo, SolverRunner
from quarvex.running.processor import num_solved, par_score, parse_scenario, verify
from run_tables import run_table

ROOT = Path(__file__).resolve().parents[2]
SUBMIT = ROOT / "scripts" / "quarvex-slurm-submit"
BUILD_BIN = Path(sys.path[0]).parent / "bin"
WALL = 3


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def tail(path, lines=15):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError as error:
        return str(error)


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.env = {**os.environ, "SLURM_CONF": str(folder / "slurm.conf")}

    def start(self, name, command, ready, deadline=30):
        log = open(self.folder / f"{name}.out", "wb")
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       env=self.env, start_new_session=True)
        except OSError as error:
            pytest.fail(f"cannot start {name}: {error}")
        finally:
            log.close()
        self.processes.append(process)
        end = time.time() + deadline
        while not ready():
            if process.poll() is not None:
                pytest.fail(f"{name} ended with status {process.returncode}:\n{tail(self.folder / f'{name}.out')}")
            if time.time() > end:
                pytest.fail(f"{name} not ready after {deadline} s:\n{tail(self.folder / f'{name}.out')}")
            time.sleep(0.2)

    def run(self, *command, **options):
        return subprocess.run(command, capture_output=True, text=True, env=self.env, **options)

    def node_state(self):
        done = self.run("sinfo", "-h", "-o", "%T", timeout=10)
        return done.stdout.strip() if done.returncode == 0 else ""

    def queued(self):
        done = self.run("squeue", "-h", "-o", "%i", timeout=10)
        assert done.returncode == 0, done.stderr
        return done.stdout.split()

    def stop(self):
        if any(p.poll() is None for p in self.processes):
            self.run("scancel", "--full", "--user", str(os.getuid()), timeout=10)
            end = time.time() + 10
            while time.time() < end and self.run("squeue", "-h", timeout=10).stdout.strip():
                time.sleep(0.2)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def hardware():
    facts = subprocess.run(["slurmd", "-C"], capture_output=True, text=True).stdout
    cpus = int(re.search(r"CPUs=(\d+)", facts).group(1))
    with open("/proc/meminfo") as meminfo:
        available = next(int(line.split()[1]) for line in meminfo if line.startswith("MemAvailable:")) // 1024
    return cpus, max(512, available // 2)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    if os.getuid() != 0:
        pytest.fail("the Slurm test runs the daemons as root; this process is not root")
    folder = tmp_path_factory.mktemp("slurm")
    folder.chmod(0o755)
    for sub in ("state", "spool"):
        (folder / sub).mkdir()
    key = folder / "munge.key"
    key.write_bytes(os.urandom(1024))
    key.chmod(0o400)
    host = socket.gethostname().split(".")[0]
    cpus, memory = hardware()
    controller_port, node_port = free_ports(2)
    (folder / "slurm.conf").write_text(f"""\
ClusterName=quarvex
SlurmctldHost={host}(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort={controller_port}
SlurmdPort={node_port}
AuthType=auth/munge
AuthInfo=socket={folder}/munge.socket
CredType=cred/munge
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/slurmctld.log
SlurmdLogFile={folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
NodeName={host} NodeAddr=127.0.0.1 CPUs={cpus} RealMemory={memory} State=UNKNOWN
PartitionName=quarvex Nodes={host} Default=YES MaxTime=INFINITE State=UP
""")
    slurm = Cluster(folder)
    try:
        slurm.start("munged", ["munged", "--foreground", "--force", f"--key-file={key}",
                               f"--socket={folder}/munge.socket", f"--pid-file={folder}/munged.pid",
                               f"--log-file={folder}/munged.log", f"--seed-file={folder}/munged.seed"],
                    lambda: (folder / "munge.socket").exists())
        slurm.start("slurmctld", ["slurmctld", "-D", "-i"],
                    lambda: slurm.run("scontrol", "ping", timeout=10).stdout.count("UP") > 0)
        slurm.start("slurmd", ["slurmd", "-D", "-N", host], lambda: slurm.node_state() == "idle")
        yield slurm
    finally:
        slurm.stop()


def submit(cluster, *args, **env):
    return subprocess.run([str(SUBMIT), *map(str, args)], capture_output=True, text=True,
                          env={**cluster.env, **env}, timeout=30)


@pytest.mark.parametrize("count", [0, 10, 12])
def test_argument_count(count):
    done = subprocess.run([str(SUBMIT), *["x"] * count], capture_output=True, text=True)
    assert done.returncode == 2 and "11 arguments" in done.stderr


def test_refused_job_reports_sbatch(cluster, tmp_path):
    done = submit(cluster, "true", "s", "300.0", "512", "1", tmp_path / "o", tmp_path / "e", tmp_path, "t", "1",
                  "s", QUARVEX_SLURM_OPTIONS="--partition=nowhere")
    assert done.returncode != 0
    assert "invalid partition" in done.stderr.lower()
    assert cluster.queued() == []


def test_job_options_and_quoting(cluster, tmp_path):
    # A wrapper found on PATH under a name that looks like an option is still the program run.
    make_program(tmp_path / "-a", 'printf "%s|" "$@"; echo "$SLURM_CPUS_PER_TASK $SLURM_MEM_PER_CPU"')
    out, err = tmp_path / "50%_done.o", tmp_path / "back\\slash 50%_%j.e"
    done = submit(cluster, "-a", "alpha", "61.5", "100.5", "2", out, err, tmp_path / "a b", "/x/$(no) *.cnf",
                  "-3", "alpha", QUARVEX_SLURM_OPTIONS="--partition=quarvex  --comment=fine",
                  PATH=f"{tmp_path}{os.pathsep}{os.environ['PATH']}")
    assert done.returncode == 0, done.stderr
    job = done.stdout.split()[-1]
    shown = cluster.run("scontrol", "show", "job", job).stdout
    assert "JobName=alpha_$(no) *.cnf" in shown and "TimeLimit=00:04:00" in shown
    end = time.time() + 60
    while job in cluster.queued() and time.time() < end:
        time.sleep(0.2)
    assert out.read_text() == f"{tmp_path / 'a b'}|/x/$(no) *.cnf|-3|alpha|2 101\n"
    assert sorted(os.listdir(tmp_path)) == sorted(["-a", out.name, err.name])


def test_experiment_on_the_cluster(cluster, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    clauses = {"sat1.cnf": [[1, -2], [2, 3], [-1, -3]], "sat2.cnf": [[1], [-1, 2], [-2, 3, 4]],
               "unsat.cnf": [[1], [-1]]}
    for name, formula in clauses.items():
        Path(name).write_text("p cnf 4 %d\n" % len(formula) + "".join(" ".join(map(str, c)) + " 0\n" for c in formula))
    solvers = {"cadical": str(ROOT / "scripts/solvers/cadical"), "minisat": str(ROOT / "scripts/solvers/minisat"),
               "sleeper": str(make_program(tmp_path / "sleeper", "echo 'c sleeping'; sleep 60"))}
    runner = SolverRunner(sorted(clauses), "scenario", str(SUBMIT), ExecutionConstraints(memory=256, wall_time=WALL),
                          solvers=solvers, seeds=[1, 2], runsolver=False, unbuffer=False)
    runner.generate_scenario(log=False)
    env = {**cluster.env, "PATH": f"{BUILD_BIN}{os.pathsep}{os.environ['PATH']}"}
    done = subprocess.run([str(BUILD_BIN / "quarvex-scenario"), "scenario", "launch"], capture_output=True,
                          text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("Submitted batch job") == 18
    end = time.time() + 90
    while cluster.queued():
        assert time.time() < end, "jobs still queued after 90 s"
        time.sleep(0.5)

    for i, task in enumerate(runner.tasks):
        for seed in runner.seeds:
            for solver in solvers:
                log = runner._output_files(i, seed, solver)[0].read_text()
                assert log.endswith("c QUARVEX END \n") and f"c ____QUARVEX_SEED____: {seed}\n" in log

    info = ParsingInfo.from_template(output_format="sat", model_format="competition")
    table = run_table(parse_scenario(runner.scenario_dir, info, trim_path="full", add_logs="full",
                                     simplify_index=False))
    assert len(table) == 18
    assert num_solved(table)["sat"].to_dict() == {"cadical": 3.0, "minisat": 3.0, "sleeper": 0.0}
    scored = par_score(table, "time_sat", 2, WALL * 1000)
    assert (scored.loc[scored["solver"] == "sleeper", "par_time_sat"] == 2 * WALL * 1000).all()
    assert (scored.loc[scored["solver"] != "sleeper", "par_time_sat"] < WALL * 1000).all()
    verified = verify(table)
    honest = (verified["solver"] != "sleeper") & (verified["sat"] == "SATISFIABLE")
    assert verified["verified"].tolist() == honest.tolist() and honest.sum() == 8
