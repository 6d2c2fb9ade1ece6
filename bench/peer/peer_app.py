"""A Flask peer of the task list, for bench/peer/compare_peer.py: the way a small Flask service
on the same SQLite database answers GET /api/aircraft/<id>/imported-tasks, one connection and
one query per request, rows turned into dicts, the overdue test in Python, jsonify's sorted
compact JSON. Run under gunicorn: gunicorn -w N -b 127.0.0.1:PORT peer_app:app
(HANGRIX_DATA_DIR names the data directory).
"""
import datetime
import os
import sqlite3

from flask import Flask, jsonify

app = Flask(__name__)
app.json.sort_keys = True
app.json.compact = True
DATABASE = os.path.join(os.environ["HANGRIX_DATA_DIR"], "aircraft_maintenance.db")

COLUMNS = ("id, task_no, description, ata_section, position, part_number, part_serial, "
           "task_type, is_part, is_mandatory, is_on_condition, last_done_date, last_done_hrs, "
           "last_done_ldg, interval_hrs, interval_mos, interval_yrs, interval_ldg, due_date_est, "
           "due_hrs, due_ldg, remaining_hrs, remaining_ldg")


def date_text(value):
    return value[:10] if value else None


def task_type(row):
    section = (row["ata_section"] or "").upper()
    if row["task_type"] in ("ad", "sb"):
        return row["task_type"]
    if row["is_part"]:
        return "part"
    if "AIRWORTHINESS" in section:
        return "ad"
    if "SERVICE BULLET" in section or "SERVICE LETTER" in section:
        return "sb"
    return "task"


def is_overdue(row, today, hours, landings):
    if row["interval_mos"] or row["interval_yrs"]:
        due = row["due_date_est"]
        if due and datetime.date.fromisoformat(due[:10]) < today:
            return True
    if row["interval_hrs"] and row["due_hrs"] is not None and hours is not None:
        if row["due_hrs"] < hours:
            return True
    if row["interval_ldg"] and row["due_ldg"] is not None and landings is not None:
        if row["due_ldg"] < landings:
            return True
    return False


@app.route("/api/aircraft/<int:aircraft_id>/imported-tasks")
def imported_tasks(aircraft_id):
    db = sqlite3.connect(DATABASE)
    db.row_factory = sqlite3.Row
    try:
        aircraft = db.execute("SELECT total_time, total_landings FROM aircraft WHERE id = ?",
                              (aircraft_id,)).fetchone()
        if aircraft is None:
            return "Not found", 404
        today = datetime.datetime.now(datetime.timezone.utc).date()
        rows = db.execute(f"SELECT {COLUMNS} FROM imported_task WHERE aircraft_id = ? AND "
                          "COALESCE(is_part, 0) = 0 ORDER BY ata_section, task_no",
                          (aircraft_id,)).fetchall()
        tasks, sections = [], set()
        for r in rows:
            if r["ata_section"]:
                sections.add(r["ata_section"])
            tasks.append({
                "id": r["id"], "task_no": r["task_no"], "description": r["description"],
                "ata_section": r["ata_section"], "position": r["position"],
                "part_number": r["part_number"], "part_serial": r["part_serial"],
                "task_type": task_type(r), "is_part": bool(r["is_part"]),
                "is_mandatory": bool(r["is_mandatory"]),
                "is_on_condition": bool(r["is_on_condition"]),
                "last_done_date": date_text(r["last_done_date"]),
                "last_done_hrs": r["last_done_hrs"], "last_done_ldg": r["last_done_ldg"],
                "interval_hrs": r["interval_hrs"], "interval_mos": r["interval_mos"],
                "interval_yrs": r["interval_yrs"], "interval_ldg": r["interval_ldg"],
                "due_date_est": date_text(r["due_date_est"]), "due_hrs": r["due_hrs"],
                "due_ldg": r["due_ldg"], "remaining_hrs": r["remaining_hrs"],
                "remaining_ldg": r["remaining_ldg"],
                "is_overdue": is_overdue(r, today, aircraft["total_time"],
                                         aircraft["total_landings"]),
            })
        return jsonify({"parts_only": False, "sections": sorted(sections), "tasks": tasks})
    finally:
        db.close()
