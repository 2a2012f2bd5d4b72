"""Order service."""
import os
import os.path as osp
from . import models
from ..util.http import get, post as send

class Service(models.Base):
    """Finds orders."""

    def __init__(self, repo):
        super().__init__()
        self._repo = repo

    @property
    def name(self):
        return self._repo.name

    async def find(self, order_id: int, *, strict=False) -> "Order":
        order = await self._repo.get(order_id)
        if order is None and strict:
            raise KeyError(order_id)
        return order.with_total(compute(line.price for line in order.lines))

def compute(prices):
    return sum(prices)

if __name__ == "__main__":
    print(Service(os.environ.get("REPO")).find(1))
