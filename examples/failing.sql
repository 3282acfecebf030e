-- A script whose third batch fails: the whole run is rolled back, so the
-- two rows inserted before the failure are not left behind.
insert into customers (id, name, city) values (10, 'Alan Turing', 'Wilmslow')
go
insert into orders (id, customer_id, amount) values (200, 10, 5.00)
go
insert into no_such_table (id) values (1)
go
insert into orders (id, customer_id, amount) values (201, 10, 7.00)
go
