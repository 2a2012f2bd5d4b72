use std::collections::HashMap;
use crate::data::{Repository, Error as DataError};
mod util;

pub struct Order { pub id: u64, total: f64 }
pub enum State { Open, Closed(u32) }
pub trait Finder { fn find(&self, id: u64) -> Option<Order>; }

pub struct Service<R: Repository> { repo: R, cache: HashMap<u64, Order> }

impl<R: Repository> Service<R> {
    pub fn new(repo: R) -> Self { Self { repo, cache: HashMap::new() } }
    pub fn total(&self, id: u64) -> Result<f64, DataError> {
        let order = self.repo.get(id)?;
        println!("found {}", order.id);
        Ok(util::round(order.total))
    }
}

impl<R: Repository> Finder for Service<R> {
    fn find(&self, id: u64) -> Option<Order> { self.repo.get(id).ok() }
}

macro_rules! log { ($e:expr) => { eprintln!("{}", $e) }; }
pub const LIMIT: usize = 10;
static NAME: &str = "orders";
type Map = HashMap<u64, Order>;
fn main() { let s = Service::new(util::repo()); log!(s.total(1).unwrap()); }
