Imports System
Imports System.Collections.Generic
Imports Acme.Data

Namespace Acme.Services
    Public Interface IOrderService
        Function Find(id As Integer) As Order
    End Interface

    Friend NotInheritable Class OrderService
        Implements IOrderService
        Private ReadOnly _orders As IRepository(Of Order)

        Public Sub New(orders As IRepository(Of Order))
            _orders = orders
        End Sub

        Public Function Find(id As Integer) As Order Implements IOrderService.Find
            Dim order = _orders.Get(id)
            Log.Info("found {0}", order.Id)
            Return order.WithTotal(Compute(order.Lines))
        End Function

        Protected Shared Function Compute(lines As IEnumerable(Of Line)) As Decimal
            Return lines.Sum(Function(l) l.Price)
        End Function

        Public Property Name As String = "orders"
        Public Event Changed As EventHandler
    End Class

    Public Module Program
        Sub Main()
            Call New OrderService(Nothing).Find(1)
        End Sub
    End Module

    Public Enum State
        Open
        Closed
    End Enum
End Namespace
