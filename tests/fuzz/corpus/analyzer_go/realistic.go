package orders

import (
	"context"
	"fmt"
	log "github.example/acme/log"
)

type Order struct{ ID int; Total float64 }
type Finder interface{ Find(ctx context.Context, id int) (*Order, error) }

type Service struct{ repo Repository }

func NewService(repo Repository) *Service { return &Service{repo: repo} }

func (s *Service) Find(ctx context.Context, id int) (*Order, error) {
	order, err := s.repo.Get(ctx, id)
	if err != nil {
		return nil, fmt.Errorf("order %d: %w", id, err)
	}
	log.Info("found", order.ID)
	go func() { s.repo.Touch(id) }()
	return order, nil
}

const Version = "1.0"
var cache = map[int]*Order{}

func main() { NewService(nil).Find(context.Background(), 1) }
