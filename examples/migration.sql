-- A small migration for the demo database. Batches end at lines that hold
-- only "go" or "/"; lines starting with "-- !" before a batch are its note.

-- !Create the catalogue tables
create table customers (
    id    integer primary key,
    name  text not null,
    city  text
);
create table orders (
    id          integer primary key,
    customer_id integer not null references customers(id),
    amount      numeric not null
);
go

-- !Seed the customers
insert into customers (id, name, city) values (1, 'Ada Lovelace', 'London')
go
insert into customers (id, name, city) values (2, 'Miles O''Brien', 'Dublin')
/
insert into customers (id, name, city) values (3, 'Grace Hopper', 'Arlington')
go

-- !Index the orders by customer
create index orders_by_customer on orders (customer_id)
go

-- !First orders
insert into orders (id, customer_id, amount) values (100, 1, 12.50)
go
insert into orders (id, customer_id, amount) values (101, 3, 99.95)
go
update customers set city = 'Cork' where id = 2
go
