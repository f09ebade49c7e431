-- First schema of the client: the clinical lists of the census workflow,
-- the SIP server, the buddy list and the version table.
CREATE TABLE buddylist (
user_id TEXT NOT NULL,
buddy_user_id TEXT NOT NULL,
last_updated_user VARCHAR(50,0),
last_updated DATE
);

CREATE TABLE census (
id INTEGER PRIMARY KEY AUTOINCREMENT,
patient_id INTEGER REFERENCES patient(id),
physician_id INTEGER REFERENCES physician(id),
facility_id INTEGER REFERENCES facility(id),
mrn VARCHAR(50,0),
room VARCHAR(25,0),
admit_date DATE,
discharge_date DATE,
referring_physician_id INTEGER REFERENCES referring_physician(id),
active INTEGER,
last_updated_user VARCHAR(50,0),
last_updated DATE
);

CREATE TABLE cpt (
code VARCHAR(50,0) NOT NULL,
short_description VARCHAR(100,0),
long_description TEXT,
version_year INTEGER,
PRIMARY KEY (code)
);

CREATE TABLE encounter (
id INTEGER NOT NULL,
census_id INTEGER,
appt_id INTEGER,
date_of_service DATE,
attending_physician_id INTEGER,
status INTEGER DEFAULT 0,
complete_date DATE,
pull_date DATE,
last_updated_user VARCHAR(50,0),
last_updated DATE,
PRIMARY KEY (id),
FOREIGN KEY (census_id) REFERENCES census(id),
FOREIGN KEY (appt_id) REFERENCES appointment(id),
FOREIGN KEY (attending_physician_id) REFERENCES physician(id)
);

CREATE TABLE encounter_cpt (
id INTEGER NOT NULL,
encounter_id INTEGER,
cpt_code VARCHAR(50,0),
last_updated_user VARCHAR(50,0),
last_updated DATE,
PRIMARY KEY (id),
FOREIGN KEY (cpt_code) REFERENCES cpt(code),
FOREIGN KEY (encounter_id) REFERENCES encounter(id)
);

CREATE TABLE encounter_cpt_modifier (
id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
encounter_cpt_id INTEGER,
modifier VARCHAR(25,0),
last_updated_user VARCHAR(50,0),
last_updated DATE,
FOREIGN KEY (encounter_cpt_id) REFERENCES encounter_cpt(id),
FOREIGN KEY (modifier) REFERENCES modifier(id)
);

CREATE TABLE encounter_icd (
id INTEGER,
encounter_cpt_id INTEGER,
icd_code VARCHAR(50,0),
primary_diagnosis SMALLINT,
last_updated_user VARCHAR,
last_updated DATE,
PRIMARY KEY (id),
FOREIGN KEY (encounter_cpt_id) REFERENCES encounter_cpt(id),
FOREIGN KEY (icd_code) REFERENCES icd(code)
);

CREATE TABLE encounter_note (
id INTEGER PRIMARY KEY AUTOINCREMENT,
encounter_id INTEGER,
type_id INTEGER,
text_note TEXT,
voice_note BLOB,
picture_note BLOB,
last_updated_user VARCHAR,
last_updated DATE,
FOREIGN KEY (encounter_id) REFERENCES encounter(id),
FOREIGN KEY (type_id) REFERENCES note_type(id)
);

CREATE TABLE facility (
id INTEGER PRIMARY KEY AUTOINCREMENT,
facility_type_id INTEGER,
medicare_id NUMERIC(15),
name CHAR(50),
address CHAR(50),
city CHAR(50),
state CHAR(5),
zip CHAR(10),
county CHAR(50),
FOREIGN KEY (facility_type_id) REFERENCES facility_type(id)
);

CREATE TABLE facility_type (
id INTEGER PRIMARY KEY AUTOINCREMENT,
name CHAR(50)
);

CREATE TABLE icd (
code CHAR(50,0) NOT NULL,
short_description TEXT,
long_description TEXT,
version_year INTEGER,
PRIMARY KEY (code)
);

CREATE TABLE last_updated_subject (
id INTEGER NOT NULL,
username VARCHAR(50,0) NOT NULL,
subject VARCHAR(50,0) NOT NULL,
last_update DATE NOT NULL,
PRIMARY KEY (id)
);

CREATE TABLE note_type (
id INTEGER PRIMARY KEY,
description TEXT
);

CREATE TABLE patient (
id INTEGER PRIMARY KEY,
first_name CHAR(50),
middle_name CHAR(50),
last_name CHAR(50),
date_of_birth DATE,
race CHAR(50),
gender CHAR(50),
phone CHAR(15),
email CHAR(50),
insurance CHAR(50)
);

CREATE TABLE physician (
id INTEGER PRIMARY KEY AUTOINCREMENT,
group_id INTEGER,
group_flag SMALLINT,
name CHAR(50),
initials CHAR(2),
specialty_id INTEGER,
state CHAR(2),
zip CHAR(10),
npi CHAR(50),
mobile CHAR(15),
phone CHAR(15),
fax CHAR(15),
email CHAR(50)
);

CREATE TABLE physician_group (
id INTEGER PRIMARY KEY,
name CHAR(50),
address CHAR(50),
city CHAR(50),
state CHAR(5),
zip CHAR(10),
phone CHAR(15),
fax CHAR(15),
admin_email CHAR(50),
admin_password CHAR(50)
);

CREATE TABLE sip_server_info (
id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
fqdn VARCHAR(50,0),
port INTEGER DEFAULT 5061,
transport VARCHAR(5,0) DEFAULT 'TLS',
last_updated_user VARCHAR,
last_updated DATE
);

CREATE TABLE specialty (
id INTEGER PRIMARY KEY,
name CHAR(45)
);

CREATE TABLE user_sip_config (
user_id TEXT NOT NULL PRIMARY KEY,
display_name TEXT,
sip_uri TEXT,
public_key TEXT,
last_updated_user VARCHAR(50,0),
last_updated DATE
);

-- Read by the migration code only while PRAGMA user_version is still 0.
CREATE TABLE database_info (
id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
version INTEGER
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (1);
