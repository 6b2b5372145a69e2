-- The database and role the nodes share. Run once as the postgres superuser:
--   sudo -u postgres psql -v password="'change-me'" -f postgresql-setup.sql
-- halvoren-cloud creates and migrates its tables itself on start.
CREATE ROLE halvoren LOGIN PASSWORD :password;
CREATE DATABASE halvoren OWNER halvoren ENCODING 'UTF8' TEMPLATE template0;
REVOKE ALL ON DATABASE halvoren FROM PUBLIC;
